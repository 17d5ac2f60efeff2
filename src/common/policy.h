// The entries of the administrator's policy file, zpl_agent_policy.json.
#pragma once

#include <string_view>

namespace common {

// An entry of allowed_origins: scheme://host[:port], scheme https or http.
[[nodiscard]] bool is_origin_entry(std::string_view entry);

// An entry of allowed_printers: an IPv4 or IPv6 address or CIDR range,
// optionally with a port (IPv6 with a port in brackets).
[[nodiscard]] bool is_printer_entry(std::string_view entry);

}  // namespace common
