// Black-box fixture: expectations about the agent's replies and console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "fixture.h"
#include "fixture_detail.h"

namespace bb {
namespace fs = std::filesystem;
using namespace detail;

// Builds the exact JSON text with a fixed key order and ", " and ": " spacing. Replies are
// compared byte for byte, so the spacing matters.
std::string health_body(std::string_view host, int port, std::string_view default_ip,
                        long long default_port) {
  return "{\"ok\": true, \"version\": \"" + std::string(ZPL_AGENT_VERSION) + "\", \"host\": \"" +
         std::string(host) + "\", \"port\": " + std::to_string(port) + ", \"default_ip\": \"" +
         std::string(default_ip) + "\", \"default_port\": " + std::to_string(default_port) + "}";
}

// Requires the exact IMF-fixdate shape, then a date within 300 seconds of the local clock, in
// either direction.
bool is_recent_imf_fixdate(const std::string& value) {
  static const std::regex form(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
  if (!std::regex_match(value, form)) return false;
  std::tm parts{};
  if (strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) return false;
  // timegm reads the parsed fields as UTC.
  const std::time_t when = timegm(&parts);
  return std::abs(std::difftime(when, std::time(nullptr))) < 300;
}

void expect_agent_response(const Reply& reply, std::string_view status_line,
                           std::string_view content_type, std::string_view body) {
  ASSERT_TRUE(reply.has_head) << "raw: " << reply.raw;
  EXPECT_TRUE(reply.ended) << "the agent did not end the connection";
  EXPECT_EQ(reply.status_line, status_line);
  const std::vector<std::string> names = with_cors_names({"Server", "Date", "Content-Type"});
  // Header order must be exactly Server, Date, Content-Type, then the CORS names.
  ASSERT_EQ(reply.header_names(), names) << "raw: " << reply.raw;
  EXPECT_FALSE(reply.header("Server").value_or("").empty());
  // headers[1] is the Date line, which the ASSERT on the names above guarantees.
  EXPECT_TRUE(is_recent_imf_fixdate(reply.header("Date").value_or(""))) << reply.headers[1];
  std::vector<std::string> expected = {"Content-Type: " + std::string(content_type)};
  expected.insert(expected.end(), cors_header_lines().begin(), cors_header_lines().end());
  // Compares every line from the third header on: the Content-Type line followed by the CORS
  // lines, in order.
  EXPECT_EQ(std::vector<std::string>(reply.headers.begin() + 2, reply.headers.end()), expected);
  EXPECT_EQ(reply.body, body);
}

void expect_standard_error(const Reply& reply, int code, bool head_request) {
  ASSERT_TRUE(reply.has_head) << "raw: " << reply.raw;
  EXPECT_TRUE(reply.ended) << "the agent did not end the connection";
  const std::string prefix = "HTTP/1.0 " + std::to_string(code) + " ";
  EXPECT_EQ(reply.status_line.substr(0, prefix.size()), prefix) << reply.status_line;
  const std::vector<std::string> names = {"Server", "Date", "Connection", "Content-Type",
                                          "Content-Length"};
  // Exactly these five headers, in this order.
  EXPECT_EQ(reply.header_names(), names) << "raw: " << reply.raw;
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_EQ(reply.header("Content-Type"), "text/html;charset=utf-8");
  EXPECT_TRUE(is_recent_imf_fixdate(reply.header("Date").value_or("")));
  for (const auto& name : reply.header_names()) {
    // rfind at position 0 tests for a prefix.
    EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << "CORS header on a standard error: " << name;
  }
  const std::string length = reply.header("Content-Length").value_or("-");
  // A HEAD reply has no body but must still state a length other than "0". Otherwise
  // Content-Length must match the body, and the body must mention the code.
  if (head_request) {
    EXPECT_EQ(reply.body, "");
    EXPECT_NE(length, "0");
  } else {
    EXPECT_EQ(length, std::to_string(reply.body.size()));
    EXPECT_NE(reply.body.find(std::to_string(code)), std::string::npos) << reply.body;
  }
}

void expect_no_failure_report(Agent& agent) {
  // Stops the agent first, so its error output is complete before it is checked.
  agent.stop();
  EXPECT_EQ(agent.err(), "");
}

// The one report line of a failed start: `head` exactly, then the system's
// own description when `head` ends in ": " (its wording is the system's).
void expect_start_report(const Agent::Exit& exit, const std::string& head) {
  ASSERT_TRUE(exit.exited);
  EXPECT_NE(exit.status, 0);
  EXPECT_EQ(exit.out, "");
  std::string err = exit.err;
  // Under wine, a trailing CRLF loses its CR, so the check below sees a plain newline.
  if (under_wine() && err.ends_with("\r\n")) err.erase(err.size() - 2, 1);
  ASSERT_TRUE(err.ends_with("\n")) << err;
  err.pop_back();
  EXPECT_EQ(err.find('\n'), std::string::npos) << "more than one line: " << err;
  if (head.ends_with(": ")) {
    EXPECT_TRUE(err.starts_with(head)) << err;
    EXPECT_GT(err.size(), head.size()) << err;
  } else {
    EXPECT_EQ(err, head);
  }
}

}  // namespace bb
