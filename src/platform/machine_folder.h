// The agent's machine-wide folder, %ProgramData%\Halvora\PrintAgent: the
// defaults file looked for first and the service log live there. Header
// only, on both systems (on Linux the separator is "/").
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// Where Windows keeps machine-wide program data when the variable is not
// set (a service started in an unusual environment).
inline constexpr std::string_view PROGRAM_DATA_FALLBACK = "C:\\ProgramData";
inline constexpr std::string_view VENDOR_FOLDER = "Halvora";
inline constexpr std::string_view PRODUCT_FOLDER = "PrintAgent";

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
// An empty ProgramData counts as set and names a relative folder.
[[nodiscard]] inline std::string machine_folder() {
  const std::string program_data =
      get_env("ProgramData").value_or(std::string(PROGRAM_DATA_FALLBACK));
  return join_path(join_path(program_data, VENDOR_FOLDER), PRODUCT_FOLDER);
}

}  // namespace platform
