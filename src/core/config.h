// The printer defaults file: found, read and parsed afresh at every call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/agent.h"

namespace core {

// The record that the request handler reads.
using PrinterDefaults = http::PrinterDefaults;

// Both candidates, always in this order: the machine-wide file in
// platform::machine_folder(), then the one beside the executable.
// Never fails.
[[nodiscard]] std::vector<std::string> config_paths();

// The first candidate that is a regular file and reads as JSON decides;
// never fails and reports nothing.
[[nodiscard]] PrinterDefaults load_config();

}  // namespace core
