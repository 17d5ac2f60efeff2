// Which Host header values name this agent. A page whose own name an
// attacker points at 127.0.0.1 (DNS rebinding) reaches the agent with that
// name in Host; a page that means the agent sends one of these.
#pragma once

#include <string_view>

#include "common/bigint.h"

namespace http {

// The names that always stand for the agent, compared without regard to
// letter case.
inline constexpr std::string_view LOOPBACK_HOST_NAMES[] = {"127.0.0.1", "localhost", "[::1]"};
// HTTP's default port, which a client leaves out of Host (RFC 9110, 7.2).
inline constexpr std::string_view HTTP_DEFAULT_PORT = "80";

// Whether `value` is NAME ":" PORT, NAME one of LOOPBACK_HOST_NAMES or
// `listen_host` (the ZPL_HOST setting; empty adds nothing), letter case
// ignored, and PORT `listen_port` in decimal as the banner writes it; the
// ":" PORT may be left out only when `listen_port` is 80. Anything else,
// blanks around the value included, is not the agent.
[[nodiscard]] bool is_own_host(std::string_view value, std::string_view listen_host,
                               const common::BigInt& listen_port);

}  // namespace http
