// The agent settings: fixed once when the program starts, read freely after.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// The agent's jobs that may wait in one installed printer's queue, counted
// in the spooler's own list of the queue; past them a job is refused with
// 503 and nothing is queued, so that a page cannot fill the spooler (and
// stop every other queue of the machine) with a printer that takes nothing.
inline constexpr std::uint64_t MAX_WAITING_JOBS = 50;

// The settings from the agent's environment: their rows (variable, what
// absence stands for, accepted values, parser, meaning) are the table of
// common/agent_settings.h; each is read once here, before main.

// From ZPL_HOST, unchanged.
extern const std::string HOST;
// The integer reading of ZPL_PORT; no range test here.
extern const common::BigInt PORT;
// True when ZPL_REQUIRE_POLICY is on: a missing policy file then counts as
// unusable, so that a file being replaced, or a folder moved away, never
// opens the agent. Any value but on or off ends the start before anything
// is bound.
extern const bool REQUIRE_POLICY;

}  // namespace core
