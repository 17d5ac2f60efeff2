// Black-box fixture: the requests and answers that the policy, lock and
// status tests build alike: raw requests with exact header lines, the job
// and target bodies, the policy file, and the /probe answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"

namespace bb {

inline const std::string POLICY_NAME = "zpl_agent_policy.json";

inline void write_policy(Agent& agent, std::string_view bytes) {
  write_file(agent.machine_dir() / POLICY_NAME, bytes);
}

// A request with exact bytes: the given header lines, and a Content-Length
// for the body when there is one.
inline std::string request(std::string_view method, std::string_view target,
                           const std::vector<std::string>& headers, std::string_view body = {}) {
  std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.0\r\n";
  for (const std::string& line : headers) raw += line + "\r\n";
  if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return raw + "\r\n" + std::string(body);
}

// The same with an Origin header when one is given.
inline std::string request(std::string_view method, std::string_view target,
                           const std::optional<std::string>& origin, std::string_view body = {}) {
  std::vector<std::string> headers;
  if (origin) headers.push_back("Origin: " + *origin);
  return request(method, target, headers, body);
}

// A /print body whose label shows `label`.
inline std::string print_job(std::string_view ip, int port, std::string_view label) {
  return R"({"ip": ")" + std::string(ip) + R"(", "port": )" + std::to_string(port) +
         R"(, "zpl": "^XA^FD)" + std::string(label) + R"(^FS^XZ"})";
}

inline std::string target(std::string_view ip, int port) {
  return R"({"ip": ")" + std::string(ip) + R"(", "port": )" + std::to_string(port) + "}";
}

inline std::string probe_ok(std::string_view ip, int port) {
  return R"({"ok": true, "ip": ")" + std::string(ip) + R"(", "port": )" + std::to_string(port) +
         R"(, "message": "printer reachable"})";
}

inline std::string probe_not_allowed(std::string_view ip, int port) {
  return R"({"ok": false, "ip": ")" + std::string(ip) + R"(", "port": )" + std::to_string(port) +
         R"(, "error": "printer not allowed"})";
}

// A /probe (or /status) refusal before any printer is named.
inline std::string probe_refusal(std::string_view error) {
  return R"({"ok": false, "error": ")" + std::string(error) + R"("})";
}

inline const std::string PROBE_ORIGIN_NOT_ALLOWED = probe_refusal("origin not allowed");
inline const std::string PROBE_POLICY_UNREADABLE = probe_refusal("policy unreadable");
inline const std::string PROBE_HOST_NOT_ALLOWED = probe_refusal("host not allowed");

}  // namespace bb
