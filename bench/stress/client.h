// The stress tool's client: one request per connection, and the judges
// of an answer's bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net.h"

namespace stress {

using namespace std::chrono_literals;

enum class Outcome {
  answered,      // the connection ended after some bytes (judge them)
  kernel_reset,  // reset with nothing received: the agent never accepted it
  failed,        // no connection, a time-out, or a reset after bytes
};

struct Exchange {
  Outcome outcome = Outcome::failed;
  std::string response;
  std::string detail;
};

// One request on a fresh connection: send everything, end the sending side,
// read to the end. Bounded by `limit` as a whole.
Exchange exchange(int port, std::string_view request, std::chrono::milliseconds limit = 40s);

struct Response {
  std::string status_line;
  std::vector<std::string> headers;
  std::string body;
};

std::optional<Response> parse(const std::string& raw);
// The headers an answer of the agent's own ends with.
const std::vector<std::string>& cors_tail();
bool starts_with(std::string_view s, std::string_view prefix);
// An empty string when the answer is the agent's own with this status,
// content type and body (body_prefix: the body starts with it); else what
// differs.
std::string check_agent(const std::string& raw, int status, std::string_view type,
                        std::string_view body, bool body_prefix = false,
                        std::optional<std::size_t> content_length = std::nullopt);
// The same for a standard error response of the HTTP facility.
std::string check_standard_error(const std::string& raw, int status, bool head = false);

}  // namespace stress
