// The printer that one POST works on, and how the log names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "common/json.h"
#include "common/policy.h"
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

using common::MAX_PRINTER_NAME_BYTES;

// The first of the installed printer checks that fails: the `printer`
// member absent by the value rules or not a string, then a name holding
// U+0000 (which a system call would read as its end) or longer than
// MAX_PRINTER_NAME_BYTES; nullopt when the name may go to the spooler.
[[nodiscard]] std::optional<std::string_view> installed_printer_check(const common::Value* printer);

// How the log names a printer: address ":" port, an IPv6 literal in
// brackets so that the port stands apart.
[[nodiscard]] std::string printer_name(const common::Text& address, const common::BigInt& port);

}  // namespace http
