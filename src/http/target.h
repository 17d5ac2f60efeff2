// The printer that one POST works on, and how the log names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "common/json.h"
#include "common/text.h"
#include "http/agent.h"

namespace http {

// The request's address and port, else the defaults'. The address may be
// empty and the port out of range here; each route checks them in its own
// way.
struct PrinterTarget {
  common::Text address;
  common::BigInt port;
};
[[nodiscard]] PrinterTarget printer_target(const common::Value& request,
                                           const PrinterDefaults& defaults);

// The first of print's checks that fails, in their order (address, port,
// ZPL text); nullopt when the job may go. `zpl` is the request's member,
// absent or not.
[[nodiscard]] std::optional<std::string_view> print_check(const PrinterTarget& target,
                                                          const common::Value* zpl);

// How the log names a printer: address ":" port, an IPv6 literal in
// brackets so that the port stands apart.
[[nodiscard]] std::string printer_name(const common::Text& address, const common::BigInt& port);

}  // namespace http
