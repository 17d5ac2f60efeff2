// The agent's machine-wide folder, %ProgramData%\Halvora\PrintAgent: the
// defaults file looked for first and the service log live there. Header
// only, on both systems (on Linux the separator is "/").
#pragma once

#include <string>
#include <string_view>

#include "common/product.h"
#include "platform/system.h"

namespace platform {

// Joins as paths join: an empty folder adds nothing (the path stays
// relative), and a folder that ends in a separator gets no second one.
[[nodiscard]] inline std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != PATH_SEPARATOR && path.back() != '/') {
    path += PATH_SEPARATOR;
  }
  path += name;
  return path;
}

// Looked up afresh at every call: ProgramData may change between requests.
// An empty ProgramData names a relative folder (common::agent_program_data).
[[nodiscard]] inline std::string machine_folder() {
  const std::string program_data = common::agent_program_data(get_env("ProgramData"));
  return join_path(join_path(program_data, common::VENDOR_FOLDER), common::PRODUCT_FOLDER);
}

}  // namespace platform
