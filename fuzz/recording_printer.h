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

// Status answers by address: a printer that says nothing, one that answers
// another protocol, one with paper out and its head open that gives only
// its extended answer; every other address answers ready, to both
// questions. Each is the bytes a printer would send, read by
// the real frame reader.
inline constexpr std::string_view SILENT_ADDRESS = "silent.test";
inline constexpr std::string_view GARBLED_ADDRESS = "garbled.test";
inline constexpr std::string_view TROUBLED_ADDRESS = "troubled.test";

inline constexpr std::string_view UNREACHABLE_TEXT = "Network is unreachable";
inline constexpr std::string_view OTHER_FAILURE_TEXT = "recorder: other failure";

struct Call {
  bool probe = false;  // a reachability test or a status question; else a job
  std::string ip;      // UTF-8
  std::string port;    // decimal
  std::string bytes;   // what a job or a status question handed over
};

// The bytes each status address answers (see above).
[[nodiscard]] std::string_view status_answer(std::string_view address);

// `agent` with the recorder as its printer link.
[[nodiscard]] http::Agent with_recorder(http::Agent agent);

// The calls since the last take, in order; thread-safe.
[[nodiscard]] std::vector<Call> take_calls();

}  // namespace printer::recording
