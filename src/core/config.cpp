#include "core/config.h"

#include <exception>
#include <optional>

#include "common/json.h"
#include "common/product.h"
#include "common/text.h"
#include "common/values.h"
#include "core/defaults_log.h"
#include "core/settings.h"
#include "platform/machine_folder.h"
#include "platform/system.h"

namespace core {
namespace {

// The value that a usable candidate holds; nullopt sends the search on.
// Each pass-over also goes to the service log (nothing outside service mode).
std::optional<common::Value> read_candidate(const std::string& path) {
  std::optional<std::string> bytes;
  try {
    bytes = platform::read_regular_file(path);
    if (!bytes) {
      note_unreadable(path);
      return std::nullopt;
    }
    // Strict: a file that is not well-formed UTF-8 is not read at all.
    if (!common::is_well_formed_utf8(*bytes)) {
      note_passed_over(path, "not valid UTF-8", *bytes);
      return std::nullopt;
    }
    common::Value value = common::parse_json(*bytes);
    note_usable(path);
    return value;
  } catch (const std::exception& failure) {
    if (bytes && bytes->starts_with(common::UTF8_BOM)) {
      note_passed_over(path, "begins with a byte-order mark", *bytes);
    } else {
      note_passed_over(path, std::string("not valid JSON: ") + failure.what(),
                       bytes ? std::string_view(*bytes) : std::string_view());
    }
    return std::nullopt;
  }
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

}  // namespace

std::vector<std::string> config_paths() {
  std::string machine_wide = platform::join_path(platform::machine_folder(), common::CONFIG_NAME);

  // Without an executable path the second candidate names no file at all.
  std::string beside_executable;
  if (const std::optional<std::string> exe = platform::executable_path()) {
    const std::size_t cut = exe->rfind(platform::PATH_SEPARATOR);
    if (cut != std::string::npos) {
      beside_executable = platform::join_path(exe->substr(0, cut), common::CONFIG_NAME);
    }
  }
  return {std::move(machine_wide), std::move(beside_executable)};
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
