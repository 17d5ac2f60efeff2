// The printer defaults file: any bytes in the machine-wide file give a
// defaults record and never an exception out of the reader. The record is
// the start values unless the bytes are well-formed UTF-8 holding JSON;
// then it is the record of that value: default_ip trimmed text (absent: ""),
// default_port an integer (absent or unreadable: 9100).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "common/values.h"
#include "core/config.h"

namespace {

namespace fs = std::filesystem;
using common::Value;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_defaults: %s\n", what.c_str());
  std::abort();
}

// A ProgramData of our own for the whole run; removed at exit.
class ProgramData {
 public:
  ProgramData() {
    std::string pattern = (fs::temp_directory_path() / "zpl_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "Halvora" / "PrintAgent");
    file_ = root_ / "Halvora" / "PrintAgent" / "zpl_agent_config.json";
    ::setenv("ProgramData", root_.c_str(), 1);
    // A file beside this executable would decide where ours is unreadable.
    for (const std::string& path : core::config_paths()) {
      if (path != file_.string() && fs::exists(path)) fail("remove " + path + " first");
    }
  }
  ~ProgramData() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ProgramData(const ProgramData&) = delete;
  ProgramData& operator=(const ProgramData&) = delete;
  [[nodiscard]] const fs::path& file() const { return file_; }

 private:
  fs::path root_;
  fs::path file_;
};

const Value* member(const Value& object, std::string_view name) { return object.find(name); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ProgramData program_data;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(program_data.file(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) fail("cannot write the defaults file");
  }

  core::PrinterDefaults defaults;
  try {
    defaults = core::load_config();
  } catch (const std::exception& failure) {
    fail(std::string("load_config threw: ") + failure.what());
  } catch (...) {
    fail("load_config threw something");
  }
  if (common::trim(defaults.default_ip) != defaults.default_ip) fail("default_ip is not trimmed");

  std::optional<Value> value;
  if (common::is_well_formed_utf8(bytes)) {
    try {
      value = common::parse_json(bytes);
    } catch (const common::JsonError&) {
    }
  }
  common::Text ip;
  common::BigInt port = 9100;
  if (value && value->is(Value::Kind::object)) {
    if (const Value* given = member(*value, "default_ip"); !common::is_absent(given)) {
      ip = common::trim(given->is(Value::Kind::string) ? given->as_string()
                                                       : common::read_text(*given));
    }
    if (const Value* given = member(*value, "default_port"); !common::is_absent(given)) {
      if (given->is(Value::Kind::integer)) {
        port = given->as_integer();
      } else {
        try {
          port = common::read_integer(*given);
        } catch (const common::ValueError&) {
        }
      }
    }
  }
  if (defaults.default_ip != ip) fail("another default_ip than the file holds");
  if (defaults.default_port != port) {
    fail("default_port " + defaults.default_port.to_string() + ", expected " + port.to_string());
  }
  return 0;
}
