// The agent settings: fixed once when the program starts, read freely after.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "core/version.h"

namespace core {

inline constexpr std::string_view VERSION = ZPL_VERSION_TEXT;
inline constexpr std::size_t MAX_BODY_BYTES = 524288;
inline constexpr int REQUEST_TIMEOUT_SEC = 30;
// A printer has this long to take each connection attempt, and again to
// take every byte of a job, counted from the start of the send.
inline constexpr std::chrono::milliseconds PRINTER_CONNECT_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds PRINTER_SEND_TIMEOUT{5000};
// A printer asked for its status has this long, from the end of the
// question, to answer.
inline constexpr std::chrono::milliseconds PRINTER_ANSWER_TIMEOUT{5000};
// Once part of the answer is enough to go on (a printer that knows only one
// of the two questions, or gives the short form), this long without a new
// byte ends the wait for the rest.
inline constexpr std::chrono::milliseconds PRINTER_ANSWER_QUIET{500};

// What an absent ZPL_HOST and ZPL_PORT stand for. The port is text: it goes
// through the same integer reading as the variable's value.
inline constexpr std::string_view DEFAULT_LISTEN_HOST = "127.0.0.1";
inline constexpr std::string_view DEFAULT_LISTEN_PORT = "8787";

// The variable that makes the policy file required, and its two values.
inline constexpr std::string_view REQUIRE_POLICY_VARIABLE = "ZPL_REQUIRE_POLICY";
inline constexpr std::string_view POLICY_REQUIRED = "1";
inline constexpr std::string_view POLICY_OPTIONAL = "0";

// From ZPL_HOST (unchanged) or DEFAULT_LISTEN_HOST when it is absent.
extern const std::string HOST;
// The integer reading of ZPL_PORT, or of DEFAULT_LISTEN_PORT when it is
// absent; no range test here.
extern const common::BigInt PORT;
// True when ZPL_REQUIRE_POLICY is POLICY_REQUIRED: a missing policy file
// then counts as unusable, so that a file being replaced, or a folder
// moved away, never opens the agent. Absent or POLICY_OPTIONAL: false. Any
// other value ends the start before anything is bound.
extern const bool REQUIRE_POLICY;

}  // namespace core
