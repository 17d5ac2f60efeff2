#include "core/config.h"

#include <exception>
#include <optional>

#include "common/values.h"
#include "core/settings.h"
#include "platform/system.h"

namespace core {
namespace {

constexpr std::string_view PROGRAM_DATA_FALLBACK = "C:\\ProgramData";

// Joins as paths join: an empty folder adds nothing (the path stays
// relative), and a folder that ends in a separator gets no second one.
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != platform::PATH_SEPARATOR && path.back() != '/') {
    path += platform::PATH_SEPARATOR;
  }
  path += name;
  return path;
}

// The value that a usable candidate holds; nullopt sends the search on.
std::optional<common::Value> read_candidate(const std::string& path) {
  try {
    const std::optional<std::string> bytes = platform::read_regular_file(path);
    if (!bytes) return std::nullopt;
    // Strict: a file that is not well-formed UTF-8 is not read at all.
    if (!common::is_well_formed_utf8(*bytes)) return std::nullopt;
    return common::parse_json(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> config_paths() {
  const std::string program_data =
      platform::get_env("ProgramData").value_or(std::string(PROGRAM_DATA_FALLBACK));
  std::string machine_wide = join(join(join(program_data, "Halvora"), "PrintAgent"), CONFIG_NAME);

  // Without an executable path the second candidate names no file at all.
  std::string beside_executable;
  if (const std::optional<std::string> exe = platform::executable_path()) {
    const std::size_t cut = exe->rfind(platform::PATH_SEPARATOR);
    if (cut != std::string::npos) beside_executable = join(exe->substr(0, cut), CONFIG_NAME);
  }
  return {std::move(machine_wide), std::move(beside_executable)};
}

PrinterDefaults defaults_from_value(const common::Value& value) {
  PrinterDefaults defaults;
  if (!value.is(common::Value::Kind::object)) return defaults;
  if (const common::Value* ip = value.find("default_ip"); !common::is_absent(ip)) {
    defaults.default_ip = common::trim(common::read_text(*ip));
  }
  if (const common::Value* port = value.find("default_port"); !common::is_absent(port)) {
    try {
      defaults.default_port = common::read_integer(*port);
    } catch (const common::ValueError&) {
      // An unreadable port keeps 9100; the address still counts.
    }
  }
  return defaults;
}

PrinterDefaults load_config() {
  for (const std::string& path : config_paths()) {
    if (std::optional<common::Value> value = read_candidate(path)) {
      // The first readable file decides, whether or not it holds an object.
      return defaults_from_value(*value);
    }
  }
  return {};
}

}  // namespace core
