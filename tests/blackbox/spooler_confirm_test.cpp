// POST /printers/print/confirm against a private CUPS daemon whose queues
// lead to fake printers: a device that takes the job, a paused queue, a
// device that fails the job and one that never finishes; bad input and the
// policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "fixture.h"
#include "policy_requests.h"

namespace bb {
namespace {

const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string BAD_400 = "HTTP/1.0 400 Bad Request";
const std::string FORBIDDEN_403 = "HTTP/1.0 403 Forbidden";
const std::string GATEWAY_502 = "HTTP/1.0 502 Bad Gateway";
const std::string JSON = "application/json";

// Skips the test with the daemon's reason whenever CupsDaemon::unavailable() gives one; the
// do/while(false) wrapper lets the macro stand as a single statement after an if.
#define NEED_CUPS()                                                                      \
  do {                                                                                   \
    if (const auto why = CupsDaemon::unavailable()) GTEST_SKIP() << "no CUPS: " << *why; \
  } while (false)

// The name is spliced in unescaped, and extra goes just before the closing brace, so it must begin
// with a comma, for example `, "timeout_ms": 2000`.
Reply confirm(const Agent& agent, std::string_view name, std::string_view extra = "") {
  return post(agent.port(), "/printers/print/confirm",
              R"({"printer": ")" + std::string(name) + R"(", "zpl": "^XA^FDBox^FS^XZ")" +
                  std::string(extra) + "}");
}

// The body with its waited_ms as W, and the number.
std::pair<std::string, long long> waited(const std::string& body) {
  // Matches only a waited_ms that is the last member, right before the closing brace; it is static
  // so it is compiled once for all calls.
  static const std::regex WAITED(R"("waited_ms": (\d+)\})");
  std::smatch found;
  // With no match the body comes back whole with -1, so both the body comparison and any check on
  // the number fail visibly.
  if (!std::regex_search(body, found, WAITED)) return {body, -1};
  // For `{..., "waited_ms": 2013}` this yields `{..., "waited_ms": W}` and 2013; the match ends at
  // the closing brace, so nothing after it is lost.
  return {body.substr(0, static_cast<std::size_t>(found.position(0))) + R"("waited_ms": W})",
          std::stoll(found[1].str())};
}

// Builds the expected masked body for an ok answer; problems is raw JSON array text such as `[]`
// or `["error"]`.
std::string outcome(std::string_view name, std::string_view word, std::string_view problems) {
  return R"({"ok": true, "printer": ")" + std::string(name) + R"(", "outcome": ")" +
         std::string(word) + R"(", "problems": )" + std::string(problems) +
         R"(, "waited_ms": W})";
}

TEST(SpoolerConfirm, EveryOutcomeOfAnInstalledPrinter) {
  NEED_CUPS();
  CupsDaemon cups;
  FakePrinter taker;
  FakePrinter::Options never;
  never.read = false;  // takes the connection and never the job's end
  FakePrinter stuck(never);
  FakePrinter paused_printer;
  cups.add_raw_queue("Labels", taker.port());
  cups.add_raw_queue("Stuck", stuck.port());
  // A device that refuses every connection: the socket backend gives the
  // job up after its connection time limit, and the queue aborts it.
  cups.add_raw_queue("Broken", refused_port(), "-o printer-error-policy=abort-job",
                     "/?contimeout=1");
  cups.add_raw_queue("Paused", paused_printer.port());
  // The paused queue's printer must never get a connection, as checked after the loop.
  cups.disable("Paused");
  Agent agent;
  agent.set_env("CUPS_SERVER", cups.server());
  ASSERT_TRUE(agent.start());

  struct Case {
    std::string name;
    std::string extra;
    std::string expected;
  };
  // Broken gets 20 s so the one-second connection limit and the abort fall well inside it, while
  // Stuck gets 2 s so its timeout path is reached quickly.
  const Case cases[] = {
      {"Labels", "", outcome("Labels", "delivered", "[]")},
      {"Paused", "", R"({"ok": true, "printer": "Paused", "outcome": "not-sent", "problems": )"
                     R"(["paused"], "waited_ms": W})"},
      {"Broken", R"(, "timeout_ms": 20000)", outcome("Broken", "failed", R"(["error"])")},
      {"Stuck", R"(, "timeout_ms": 2000)", outcome("Stuck", "timeout", "[]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (under_wine() && c.name != "Labels") {
      // Wine's spooler hands the job to CUPS at once and then no longer
      // lists it, and leaves every Status bit 0: it reports delivered.
      continue;
    }
    const auto started = Clock::now();
    const Reply reply = confirm(agent, c.name, c.extra);
    const auto took = Clock::now() - started;
    // The reply's own body is passed as the expected body, so this line checks status and type,
    // and the body is compared next with waited_ms masked.
    expect_agent_response(reply, OK_200, JSON, reply.body);
    const auto [body, ms] = waited(reply.body);
    EXPECT_EQ(body, c.expected);
    // A paused queue sends nothing, so nothing is waited for.
    if (c.name == "Paused") {
      EXPECT_EQ(ms, 0);
    }
    // Stuck must have waited at least its 2000 ms timeout, and the whole round trip must stay
    // under 4 s.
    if (c.name == "Stuck") {
      EXPECT_GE(ms, 2000);
      EXPECT_LT(took, 4000ms);
    }
    std::printf("[ answer   ] %s: %s\n", c.name.c_str(), reply.body.c_str());
  }
  // Only the Labels case reaches taker, so its first connection holds the confirmed job's exact
  // bytes.
  ASSERT_TRUE(taker.wait_closed(1));
  EXPECT_EQ(taker.connections()[0].bytes, "^XA^FDBox^FS^XZ");
  EXPECT_TRUE(paused_printer.connections().empty());
  // A not-sent job must not be left behind: the paused queue still reports no job waiting.
  if (!under_wine()) {
    expect_agent_response(
        post(agent.port(), "/printers/status", R"({"printer": "Paused"})"), OK_200, JSON,
        R"({"ok": true, "printer": "Paused", "ready": false, "problems": ["paused"], )"
        R"("jobs_waiting": 0})");
  }
  expect_no_failure_report(agent);
}

TEST(SpoolerConfirm, BadInputAndThePolicy) {
  NEED_CUPS();
  CupsDaemon cups;
  FakePrinter taker;
  cups.add_raw_queue("Labels", taker.port());
  Agent agent;
  agent.set_env("CUPS_SERVER", cups.server());
  // Only Labels is allowed, so the Office case is refused by the policy before any lookup.
  write_policy(agent, R"({"allowed_printer_names": ["Labels"]})");
  ASSERT_TRUE(agent.start());
  struct Case {
    std::string body;
    std::string status;
    std::string answer;
  };
  // 999 and 300001 lie outside the accepted timeout range, and "5000" is refused for being a
  // string rather than a number.
  const Case cases[] = {
      {R"({"printer": "Labels", "zpl": "^XA^XZ", "timeout_ms": 999})", BAD_400,
       R"({"ok": false, "error": "invalid timeout"})"},
      {R"({"printer": "Labels", "zpl": "^XA^XZ", "timeout_ms": "5000"})", BAD_400,
       R"({"ok": false, "error": "invalid timeout"})"},
      {R"({"printer": "Labels", "zpl": "^XA^XZ", "timeout_ms": 300001})", BAD_400,
       R"({"ok": false, "error": "invalid timeout"})"},
      {R"({"printer": "Labels"})", BAD_400, R"({"ok": false, "error": "missing zpl"})"},
      {R"({"zpl": "^XA^XZ"})", BAD_400, R"({"ok": false, "error": "missing printer"})"},
      {R"({"printer": "Office", "zpl": "^XA^XZ"})", FORBIDDEN_403,
       R"({"ok": false, "printer": "Office", "error": "printer not allowed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_agent_response(post(agent.port(), "/printers/print/confirm", c.body), c.status, JSON,
                          c.answer);
  }
  // Truncated JSON, where only the prefix is fixed because the parser's message follows it.
  const Reply broken = post(agent.port(), "/printers/print/confirm", "{");
  EXPECT_EQ(broken.status_line, BAD_400);
  EXPECT_TRUE(broken.body.starts_with(R"({"ok": false, "error": "invalid json: )")) << broken.body;
  // None of the refused requests may reach the printer.
  EXPECT_TRUE(taker.connections().empty()) << "bad input reached the printer";
  expect_no_failure_report(agent);
}

}  // namespace
}  // namespace bb
