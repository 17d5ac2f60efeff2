// What the request handler reads of the agent above this layer: its fixed
// settings and the printer defaults. The agent core fills one in when it
// starts and hands it to every handler, so nothing here includes the core.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "common/text.h"
#include "printer/printer.h"

namespace http {

// The record that the printer defaults file gives.
struct PrinterDefaults {
  common::Text default_ip;                              // trimmed; empty: no default printer
  common::BigInt default_port = printer::DEFAULT_PORT;  // any integer, no range test
};

struct Agent {
  std::string_view version;  // also the Server header's
  std::string host;
  common::BigInt port;
  std::size_t max_body_bytes = 0;
  std::chrono::seconds request_timeout{0};
  // Reads the printer defaults afresh at every call; never fails.
  PrinterDefaults (*printer_defaults)() = nullptr;
};

}  // namespace http
