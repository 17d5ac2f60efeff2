// The printer defaults file: found, read and parsed afresh at every call.
#pragma once

#include <string>
#include <vector>

#include "common/bigint.h"
#include "common/json.h"
#include "common/text.h"

namespace core {

struct PrinterDefaults {
  common::Text default_ip;               // trimmed; empty: no default printer
  common::BigInt default_port = 9100;  // any integer, no range test
};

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
