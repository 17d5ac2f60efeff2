// A stand-in for the printer link (src/printer/printer.h) that a fuzz target
// puts into its http::Agent: it records every connection the agent would
// open and opens none. The outcome is chosen by the address, so that every
// answer of the routes can be reached without a network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/agent.h"

namespace printer::recording {

// Addresses with an outcome other than success; every other address takes
// the connection (and the whole job).
inline constexpr std::string_view TIMEOUT_ADDRESS = "timeout.test";
inline constexpr std::string_view REFUSED_ADDRESS = "refused.test";
inline constexpr std::string_view UNREACHABLE_ADDRESS = "unreachable.test";  // a network error
inline constexpr std::string_view OTHER_FAILURE_ADDRESS = "other.test";      // not an OsError

inline constexpr std::string_view UNREACHABLE_TEXT = "Network is unreachable";
inline constexpr std::string_view OTHER_FAILURE_TEXT = "recorder: other failure";

struct Call {
  bool probe = false;  // a reachability test; else a job
  std::string ip;      // UTF-8
  std::string port;    // decimal
  std::string bytes;   // what a job handed over; empty for a probe
};

// `agent` with the recorder as its printer link.
[[nodiscard]] http::Agent with_recorder(http::Agent agent);

// The calls since the last take, in order; thread-safe.
[[nodiscard]] std::vector<Call> take_calls();

}  // namespace printer::recording
