// The printer defaults file: found, read and parsed afresh at every call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "http/agent.h"

namespace core {

// The record that the request handler reads.
using PrinterDefaults = http::PrinterDefaults;

// `name` in the machine-wide folder, %ProgramData%\Halvora\PrintAgent
// (C:\ProgramData when the variable is not set). Never fails.
[[nodiscard]] std::string machine_wide_path(std::string_view name);

// Both candidates, always in this order: the machine-wide file under
// %ProgramData%\Halvora\PrintAgent, then the one beside the executable.
// Never fails.
[[nodiscard]] std::vector<std::string> config_paths();

// The first candidate that is a regular file and reads as JSON decides;
// never fails and reports nothing.
[[nodiscard]] PrinterDefaults load_config();

// The record made from an already parsed defaults value (exposed for tests).
[[nodiscard]] PrinterDefaults defaults_from_value(const common::Value& value);

}  // namespace core
