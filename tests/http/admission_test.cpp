// The handler's admission and its job record, through the http::Agent
// seam: how often the policy is read for each Host, and which requests
// leave a job record with which fields.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exchange.h"
#include "http/handler.h"
#include "platform/errors.h"

namespace {

using common::Value;

// What the stand-ins saw and do; the tests run one at a time.
int policy_reads = 0;
common::LoadedPolicy loaded;
enum class SendOutcome { sent, timeout, not_allowed, unresolved };
SendOutcome send_outcome = SendOutcome::sent;
int printer_calls = 0;

struct Recorded {
  std::string route;
  std::optional<std::string> origin;
  std::string printer;
  std::string reached;
  std::optional<std::string> zpl;
  int status;
  std::string text;
};
std::vector<Recorded> jobs;
std::vector<std::string> refusals;

http::PrinterDefaults no_defaults() { return {}; }
// Each call counts as one reading, so a test can tell whether admission looked at the policy at
// all.
common::LoadedPolicy read_policy() {
  ++policy_reads;
  return loaded;
}
// Kept beside refusals: the same index in both vectors belongs to one note, its kind and its
// value.
std::vector<http::Refusal> refusal_kinds;
void note_refusal(http::Refusal what, std::string_view value) {
  refusal_kinds.push_back(what);
  refusals.emplace_back(value);
}

// The stand-in printer "resolves" every name to 192.0.2.7 (never
// connected: nothing here opens a socket).
void attempt(printer::Reached& reached, const common::BigInt& port) {
  reached.endpoint = "192.0.2.7:" + port.to_string();
}

// An empty ip answers ok false before counting or attempting, so reached stays unset and the
// handler leaves no job record for it.
Value probe(const common::Text& ip, const common::BigInt& port, const printer::Limits&,
            const printer::AddressFilter&, printer::Reached& reached) {
  if (ip.empty())
    return Value::object({{"ok", Value::boolean(false)}, {"error", Value::string("missing ip")}});
  ++printer_calls;
  attempt(reached, port);
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"message", Value::string("printer reachable")}});
}

// Always attempts, so every status request that reaches it yields a record; ready false is what
// the handler turns into the text "not ready".
Value status(const common::Text& ip, const common::BigInt& port, const printer::Limits&,
             const printer::AddressFilter&, printer::Reached& reached) {
  ++printer_calls;
  attempt(reached, port);
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"ready", Value::boolean(false)}});
}

// The order of the throws matters: the two outcomes thrown before attempt leave reached unset, the
// timeout thrown after it does not.
void send(const common::Text&, const common::BigInt& port, const common::Text&,
          const printer::Limits&, const printer::AddressFilter&, printer::Reached& reached) {
  ++printer_calls;
  if (send_outcome == SendOutcome::not_allowed) throw platform::NoAllowedAddress();
  if (send_outcome == SendOutcome::unresolved) throw platform::ResolveError(0, "no such name");
  attempt(reached, port);
  if (send_outcome == SendOutcome::timeout) throw platform::TimeoutError(0, "timed out");
}

// job.zpl is null for probe and status, and becomes nullopt here rather than an empty string.
void note_job(const http::Job& job) {
  jobs.push_back({std::string(job.route),
                  job.origin ? std::optional<std::string>(*job.origin) : std::nullopt,
                  http::printer_name(job.address, job.port), std::string(job.reached),
                  job.zpl != nullptr ? std::optional<std::string>(*job.zpl) : std::nullopt,
                  job.status, std::string(job.text)});
}

http::Agent agent(bool policy_required) {
  return http::Agent{.version = "9.9.9",
                     .host = "127.0.0.1",
                     .port = 8787,
                     .max_body_bytes = 524288,
                     .request_timeout = std::chrono::seconds(30),
                     .printer_limits = {.connect = std::chrono::seconds(5),
                                        .send = std::chrono::seconds(5),
                                        .answer = std::chrono::seconds(5)},
                     .printer_defaults = no_defaults,
                     .policy = read_policy,
                     .note_refusal = note_refusal,
                     .probe = probe,
                     .send = send,
                     .status = status,
                     .policy_required = policy_required,
                     .note_job = note_job};
}

class Admission : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_reads = 0;
    loaded = {};
    send_outcome = SendOutcome::sent;
    printer_calls = 0;
    jobs.clear();
    refusals.clear();
    refusal_kinds.clear();
  }
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The body is whatever follows the first blank line of the raw answer.
std::string body_of(const std::string& answer) {
  return answer.substr(answer.find("\r\n\r\n") + 4);
}

// Only a foreign Host needs to know whether a policy exists, and a
// required one needs no reading for that.
TEST_F(Admission, TheHostDecidesBeforeAnyReadingOfThePolicy) {
  // A usable policy with default contents, enough to refuse a foreign Host.
  const common::LoadedPolicy usable{common::LoadedPolicy::Status::usable, {}};
  struct Case {
    const char* host_line;  // "" for none
    common::LoadedPolicy policy;
    bool required;
    int reads;
    const char* status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:8787\r\n", usable, false, 0, "HTTP/1.0 200 OK"},
      {"Host: localhost:8787\r\n", usable, true, 0, "HTTP/1.0 200 OK"},
      {"", usable, true, 0, "HTTP/1.0 200 OK"},
      {"Host: rebound.example:8787\r\n", usable, false, 1, "HTTP/1.0 403 Forbidden"},
      {"Host: rebound.example:8787\r\n", {}, false, 1, "HTTP/1.0 200 OK"},
      {"Host: rebound.example:8787\r\n", {}, true, 0, "HTTP/1.0 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host_line) + (c.required ? " required" : ""));
    // Reset per case, since SetUp runs once for the whole loop.
    policy_reads = 0;
    loaded = c.policy;
    const std::string answer = test_http::exchange(
        agent(c.required), "GET /health HTTP/1.0\r\n" + std::string(c.host_line) + "\r\n");
    EXPECT_EQ(status_line(answer), c.status);
    EXPECT_EQ(policy_reads, c.reads);
  }
  // A foreign Host whose reading found a policy: that one reading serves the
  // rest of the request too.
  policy_reads = 0;
  // No policy here, so the foreign Host and the Origin both pass; one reading must decide both,
  // and nothing is noted as refused.
  loaded = {};
  refusals.clear();
  const std::string body = R"({"ip": "10.0.0.5", "zpl": "^XA^XZ"})";
  const std::string printed = test_http::exchange(
      agent(false),
      "POST /print HTTP/1.0\r\nHost: rebound.example\r\nOrigin: https://a.example\r\n"
      "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(status_line(printed), "HTTP/1.0 200 OK");
  EXPECT_EQ(policy_reads, 1);
  EXPECT_EQ(refusals, std::vector<std::string>{});
}

TEST_F(Admission, ARefusedHostIsNotedAndReachesNoPrinter) {
  loaded = {common::LoadedPolicy::Status::usable, {}};
  const std::string answer = test_http::exchange(
      agent(false),
      "POST /status HTTP/1.0\r\nHost: localhost:8787\r\nHost: rebound.example\r\n"
      "Content-Length: 18\r\n\r\n{\"ip\": \"10.0.0.5\"}");
  EXPECT_EQ(status_line(answer), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(body_of(answer), R"({"ok": false, "error": "host not allowed"})");
  EXPECT_EQ(refusals, std::vector<std::string>{"rebound.example"});
  EXPECT_EQ(printer_calls, 0);
  EXPECT_TRUE(jobs.empty());
}

// One record per request for which the link attempted a connection,
// whatever the printer answered, naming what it reached; none for a request
// that never got that far, which leaves a note of the printer instead when
// the link gave up before any attempt.
TEST_F(Admission, EachRequestThatWentToAPrinterLeavesOneJobRecord) {
  const std::string job = R"({"ip": "10.0.0.5", "port": 9100, "zpl": "^XA^FDe^FS^XZ"})";
  // origin is either a whole header line with its CRLF or empty.
  const auto post = [](std::string_view path, const std::string& body, const char* origin = "") {
    return "POST " + std::string(path) + " HTTP/1.0\r\n" + origin +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string request;
    SendOutcome outcome;
    std::optional<Recorded> record;
    std::optional<std::string> unreached_note = std::nullopt;
  };
  // Port 9100 is filled in when the body has none, and "/status/" is recorded as "/status". Port
  // 70000, a missing ip or zpl, and an unknown path leave no record. A refused address leaves
  // none, and its notes go unchecked; an unresolved name leaves one unreached note naming the
  // printer.
  const Case cases[] = {
      {"printed", post("/print", job, "Origin: https://wms.example.com\r\n"), SendOutcome::sent,
       Recorded{"/print", "https://wms.example.com", "10.0.0.5:9100", "192.0.2.7:9100",
                "^XA^FDe^FS^XZ", 200, "sent"}},
      {"timed out", post("/print", job), SendOutcome::timeout,
       Recorded{"/print", std::nullopt, "10.0.0.5:9100", "192.0.2.7:9100", "^XA^FDe^FS^XZ", 502,
                "socket timeout connecting to printer"}},
      {"probed", post("/probe", R"({"ip": "fd00::5", "port": 6101})"), SendOutcome::sent,
       Recorded{"/probe", std::nullopt, "[fd00::5]:6101", "192.0.2.7:6101", std::nullopt, 200,
                "printer reachable"}},
      {"status", post("/status/", R"({"ip": "10.0.0.5"})"), SendOutcome::sent,
       Recorded{"/status", std::nullopt, "10.0.0.5:9100", "192.0.2.7:9100", std::nullopt, 200,
                "not ready"}},
      {"not allowed", post("/print", job), SendOutcome::not_allowed, std::nullopt},
      {"no address tried", post("/print", job), SendOutcome::unresolved, std::nullopt,
       "10.0.0.5:9100"},
      {"missing zpl", post("/print", R"({"ip": "10.0.0.5"})"), SendOutcome::sent, std::nullopt},
      {"probe without an address", post("/probe", "{}"), SendOutcome::sent, std::nullopt},
      {"probe of port 70000", post("/probe", R"({"ip": "10.0.0.5", "port": 70000})"),
       SendOutcome::sent, std::nullopt},
      {"elsewhere", post("/other", job), SendOutcome::sent, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    refusals.clear();
    refusal_kinds.clear();
    send_outcome = c.outcome;
    (void)test_http::exchange(agent(false), c.request);
    // Only cases that expect an unreached note check its kind and value; not_allowed is exempt
    // from the no-notes check, and every other case must leave no notes.
    if (c.unreached_note) {
      EXPECT_EQ(refusal_kinds, std::vector<http::Refusal>{http::Refusal::unreached});
      EXPECT_EQ(refusals, std::vector<std::string>{*c.unreached_note});
    } else if (c.outcome != SendOutcome::not_allowed) {
      EXPECT_TRUE(refusals.empty());
    }
    // ASSERT ends the case before jobs[0] is read when no record arrived.
    ASSERT_EQ(jobs.size(), c.record ? 1u : 0u);
    if (!c.record) continue;
    EXPECT_EQ(jobs[0].route, c.record->route);
    EXPECT_EQ(jobs[0].origin, c.record->origin);
    EXPECT_EQ(jobs[0].printer, c.record->printer);
    EXPECT_EQ(jobs[0].reached, c.record->reached);
    EXPECT_EQ(jobs[0].zpl, c.record->zpl);
    EXPECT_EQ(jobs[0].status, c.record->status);
    EXPECT_EQ(jobs[0].text, c.record->text);
  }
}

}  // namespace
