// POST /print/confirm against a label printer with a print engine on
// 127.0.0.1: every outcome, what the printer was asked and sent, the time
// a confirm takes, bad input and the policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "fixture.h"
#include "policy_requests.h"
#include "support/label_printer.h"

namespace bb {
namespace {

using test_support::LabelPrinter;

// Status lines are compared whole, so the HTTP/1.0 version and the reason phrase are part of every
// expectation.
const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string BAD_400 = "HTTP/1.0 400 Bad Request";
const std::string FORBIDDEN_403 = "HTTP/1.0 403 Forbidden";
const std::string GATEWAY_502 = "HTTP/1.0 502 Bad Gateway";
const std::string JSON = "application/json";
// The bytes the agent sends as its status question; expect_road compares each served connection
// against them exactly.
const std::string STATUS_QUESTION = "~HQES~HS";
// The counter question, with its CRLF ending, compared byte for byte against what the printer
// received.
const std::string COUNTER_QUESTION = "! U1 getvar \"odometer.total_label_count\"\r\n";
// The job sent in each outcome case; with no fault set, the cases expect 3 labels printed from it.
const std::string THREE_LABELS = "^XA^FDBox^FS^PQ3^XZ";
// The doubled backslash keeps the escape sequence as written in the expected text, because the
// agent's JSON body carries the escape and not the character it stands for.
const std::string NO_STATUS_HINT =
    "Printer took the connection but did not answer \\u2014 it may be out of labels or ribbon, "
    "have its head open, be busy with another connection, or not be a ZPL label printer.";

std::string job(int port, std::string_view zpl, std::string_view extra = "") {
  return R"({"ip": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "zpl": ")" +
         std::string(zpl) + "\"" + std::string(extra) + "}";
}

// Posts to the agent's own port; the printer's port travels only in the body.
Reply confirm(const Agent& agent, int port, std::string_view zpl, std::string_view extra = "") {
  return post(agent.port(), "/print/confirm", job(port, zpl, extra));
}

// The answer with its waited_ms as W, and the number that stood there.
struct Answer {
  // The reply body with the number after waited_ms replaced by W, so it can be compared with
  // outcome().
  std::string body;
  // Stays -1 when the body has no waited_ms member, and then the body is left as it came.
  long long waited_ms = -1;
};
// Takes the first match of "waited_ms": digits followed directly by }, keeps the body up to the
// match and appends the placeholder, so anything after that closing brace is dropped. Example:
// ..., "waited_ms": 1234} gives waited_ms 1234 and a body ending in "waited_ms": W}.
Answer waited(const Reply& reply) {
  static const std::regex WAITED(R"("waited_ms": (\d+)\})");
  std::smatch found;
  Answer answer{reply.body, -1};
  if (std::regex_search(reply.body, found, WAITED)) {
    answer.waited_ms = std::stoll(found[1].str());
    answer.body = reply.body.substr(0, static_cast<std::size_t>(found.position(0))) +
                  R"("waited_ms": W})";
  }
  return answer;
}

// Mirrors the agent's member order exactly. printed and problems go in as raw JSON text, so "null"
// and arrays such as ["paper-out"] pass through unquoted.
std::string outcome(int port, std::string_view word, std::string_view printed,
                    std::string_view problems = "[]") {
  return R"({"ok": true, "ip": "127.0.0.1", "port": )" + std::to_string(port) +
         R"(, "outcome": ")" + std::string(word) + R"(", "labels_printed": )" +
         std::string(printed) + R"(, "problems": )" + std::string(problems) +
         R"(, "waited_ms": W})";
}

std::string error_only(std::string_view error) {
  return R"({"ok": false, "error": ")" + std::string(error) + R"("})";
}

// What the printer was asked, in order: the first status question, the
// counter, the job, then only status questions and counter readings, each
// its own connection. The agent asks at most every 250 ms from the job's end
// of sending to its answer (`waited_ms`), so it cannot have asked more often
// than that span allows. Counted, not timed between accepts: the printer
// serves one connection at a time and may take one late (a loaded machine),
// which shortens the gap it sees to the next without the agent asking early.
void expect_road(const LabelPrinter& printer, const std::string& zpl, bool counter_after,
                 long long waited_ms) {
  // A copy taken under the printer's lock; connections the agent makes after this point are not
  // seen.
  const auto served = printer.connections();
  // Three connections before the job's answer plus at least one status poll. ASSERT returns on
  // fewer, which keeps the indexes below in range.
  ASSERT_GE(served.size(), 4U);
  EXPECT_EQ(served[0].bytes, STATUS_QUESTION);
  EXPECT_EQ(served[1].bytes, COUNTER_QUESTION);
  EXPECT_EQ(served[2].bytes, zpl);
  long long questions = 0;
  // From index 3 on, each connection may only be a status question, or a counter reading when the
  // printer answers Set-Get-Do.
  for (std::size_t i = 3; i < served.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(served[i].bytes == STATUS_QUESTION ||
                (counter_after && served[i].bytes == COUNTER_QUESTION))
        << served[i].bytes;
    if (served[i].bytes == STATUS_QUESTION) ++questions;
  }
  EXPECT_GE(questions, 1);
  // Integer division: a waited_ms of 1100 allows at most 4 questions, and one under 250 allows
  // none, which then conflicts with the check above.
  EXPECT_LE(questions, waited_ms / 250) << "status questions in " << waited_ms << " ms";
}

TEST(Confirm, EveryOutcomeOfANetworkPrinter) {
  struct Case {
    std::string name;
    LabelPrinter::Options printer;
    std::string extra;  // members after zpl
    // Three fields joined by '|': the outcome word, labels_printed as JSON text, and the problems
    // array; the loop splits them.
    std::string expected;  // with the printer's port as %
    int printed;           // labels that came out
  };
  // A generic lambda: starts from default Options and applies one change, so each case names only
  // the fault it sets.
  const auto with = [](auto change) {
    LabelPrinter::Options options;
    change(options);
    return options;
  };
  // "another host printing" expects 6 in the answer while the fake itself prints 3. "fewer labels
  // than the page said" asks for 5 of a 3-label job and ends unconfirmed with 3. A 5000 ms
  // interval against a 1000 ms limit ends in timeout with 0.
  const Case cases[] = {
      {"printed", {}, R"(, "labels": 3)", "printed|3|[]", 3},
      {"paper out after 1 of 3", with([](auto& o) { o.paper_out_after = 1; }),
       R"(, "labels": 3)", R"(failed|1|["paper-out"])", 1},
      {"head opened after 2 of 3", with([](auto& o) { o.head_open_after = 2; }),
       R"(, "labels": 3)", R"(failed|2|["head-open"])", 2},
      {"no Set-Get-Do", with([](auto& o) { o.set_get_do = false; }), R"(, "labels": 3)",
       "unconfirmed|null|[]", 3},
      {"a counter of thirteen digits",
       with([](auto& o) { o.counter_answer = "\"1234567890123\""; }), R"(, "labels": 3)",
       "unconfirmed|null|[]", 3},
      {"a counter that is no number", with([](auto& o) { o.counter_answer = "\"?\""; }),
       R"(, "labels": 3)", "unconfirmed|null|[]", 3},
      {"a counter reset by someone", with([](auto& o) { o.counter_reset = true; }),
       R"(, "labels": 3)", "unconfirmed|null|[]", 3},
      {"another host printing", with([](auto& o) { o.other_host_labels = 1; }),
       R"(, "labels": 3)", "printed|6|[]", 3},
      {"fewer labels than the page said", {}, R"(, "labels": 5, "timeout_ms": 1500)",
       "unconfirmed|3|[]", 3},
      {"slower than the limit", with([](auto& o) { o.interval = 5000ms; }),
       R"(, "labels": 3, "timeout_ms": 1000)", "timeout|0|[]", 0},
  };
  // One agent serves every case; each case gets its own printer on a new port.
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh printer per case, so connections() holds only this case's traffic for expect_road.
    LabelPrinter printer(c.printer);
    const auto started = Clock::now();
    const Reply reply = confirm(agent, printer.port(), THREE_LABELS, c.extra);
    const auto took = Clock::now() - started;
    const Answer answer = waited(reply);
    // Traced: "failed|1|[\"paper-out\"]" gives word "failed", rest "1|[\"paper-out\"]", count "1"
    // and problems ["paper-out"].
    const std::string word = c.expected.substr(0, c.expected.find('|'));
    const std::string rest = c.expected.substr(word.size() + 1);
    const std::string count = rest.substr(0, rest.find('|'));
    const std::string problems = rest.substr(count.size() + 1);
    // Passing the reply's own body makes this check only the status line and headers; the body is
    // compared in normalized form on the next line.
    expect_agent_response(reply, OK_200, JSON, reply.body);
    EXPECT_EQ(answer.body, outcome(printer.port(), word, count, problems));
    EXPECT_EQ(printer.printed(), c.printed);
    // Counter readings after the job are allowed only when the printer answers Set-Get-Do.
    expect_road(printer, THREE_LABELS, c.printer.set_get_do, answer.waited_ms);
    // The time limit bounds the whole route, with one question more.
    EXPECT_LT(took, 2500ms + (word == "timeout" ? 1000ms : 1500ms));
    if (word == "printed" || word == "failed") {
      // Answered within a poll (and its own questions) of the last label.
      ASSERT_TRUE(printer.last_label().has_value());
      EXPECT_LT(Clock::now() - *printer.last_label(), 1500ms);
    }
    if (word == "timeout") {
      // A timeout answer must report at least the requested 1000 ms.
      EXPECT_GE(answer.waited_ms, 1000);
    }
    // Prints the raw answer to the log for each case, whether or not the checks passed.
    std::printf("[ answer   ] %s: %s\n", c.name.c_str(), reply.body.c_str());
  }
  // Checked once, after all cases have run on the same agent.
  expect_no_failure_report(agent);
}

// A printer that, once it has the job, answers its status never or with
// more than an answer holds: each question keeps its bounds, none outlasts
// the time limit, and the route ends within it and one question more.
TEST(Confirm, APrinterThatStopsAnsweringKeepsTheRouteWithinItsLimit) {
  using AfterJob = LabelPrinter::Options::AfterJob;
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The same route runs twice on one agent, once with a printer that goes silent after the job and
  // once with one that floods answers.
  for (const AfterJob after : {AfterJob::silent, AfterJob::flood}) {
    SCOPED_TRACE(after == AfterJob::silent ? "silent" : "flood");
    LabelPrinter::Options options;
    options.after_job = after;
    LabelPrinter printer(options);
    const auto started = Clock::now();
    // No labels member: the outcome is expected as timeout with 3 labels and an empty problems
    // list.
    const Reply reply = confirm(agent, printer.port(), THREE_LABELS, R"(, "timeout_ms": 2000)");
    const auto took = Clock::now() - started;
    const Answer answer = waited(reply);
    expect_agent_response(reply, OK_200, JSON, reply.body);
    EXPECT_EQ(answer.body, outcome(printer.port(), "timeout", "3"));
    EXPECT_GE(answer.waited_ms, 2000);
    // The status before, the counter, the job: a few ms; then 2 s, and the
    // counter read once more (at most 500 ms).
    EXPECT_LT(took, 2000ms + 500ms + 700ms);
  }
  expect_no_failure_report(agent);
}

TEST(Confirm, APrinterInTroubleBeforeGetsNothing) {
  // A paused printer must stop the route after its first status answer.
  LabelPrinter::Options paused;
  paused.paused = true;
  Agent agent;
  ASSERT_TRUE(agent.start());
  {
    LabelPrinter printer(paused);
    // The expected body is literal, with no W placeholder, because waited_ms must be exactly 0
    // when nothing was sent.
    const Reply reply = confirm(agent, printer.port(), THREE_LABELS, R"(, "labels": 3)");
    expect_agent_response(reply, OK_200, JSON,
                          R"({"ok": true, "ip": "127.0.0.1", "port": )" +
                              std::to_string(printer.port()) +
                              R"(, "outcome": "not-sent", "labels_printed": 0, )"
                              R"("problems": ["paused"], "waited_ms": 0})");
    // Waits until the printer has recorded the connection; read any earlier, the list could still
    // be empty.
    ASSERT_TRUE(printer.wait_served(1, 5s));
    const auto served = printer.connections();
    // Exactly one connection: the status question only, with no counter and no job.
    ASSERT_EQ(served.size(), 1U) << "a printer in trouble was sent more than the question";
    EXPECT_EQ(served[0].bytes, STATUS_QUESTION);
    EXPECT_EQ(printer.printed(), 0);
  }
  {
    // A printer that gives no usable status gets /status's own answer.
    ZplPrinter::Options silent;
    // Both answers are set empty, so the status question gets nothing usable back.
    silent.extended = "";
    silent.host = "";
    ZplPrinter printer(silent);
    const Reply reply = confirm(agent, printer.port(), THREE_LABELS);
    // The same printer asked through /status; the confirm's error body must equal this one.
    const Reply status = post(agent.port(), "/status", target("127.0.0.1", printer.port()));
    expect_agent_response(reply, GATEWAY_502, JSON,
                          R"({"ok": false, "ip": "127.0.0.1", "port": )" +
                              std::to_string(printer.port()) + R"(, "error": "no status", )"
                              R"("hint": ")" + NO_STATUS_HINT + "\"}");
    EXPECT_EQ(reply.body, status.body);
    // Two connections, one from the confirm and one from /status, and every one of them holds only
    // the status question, so no job was sent.
    ASSERT_TRUE(printer.wait_served(2));
    for (const auto& served : printer.connections()) EXPECT_EQ(served.bytes, STATUS_QUESTION);
  }
  {
    // A port that was bound and released with no listener, so connecting to it is refused.
    const int nobody = refused_port();
    const Reply reply = confirm(agent, nobody, THREE_LABELS);
    const Reply status = post(agent.port(), "/status", target("127.0.0.1", nobody));
    // The body expected is whatever /status answered for the same refused port.
    expect_agent_response(reply, GATEWAY_502, JSON, status.body);
  }
  expect_no_failure_report(agent);
}

TEST(Confirm, BadInputIsRefusedBeforeThePrinterIsAsked) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Every case names this printer's port, so any request that got through would show up as a
  // connection.
  LabelPrinter printer({});
  const std::string p = std::to_string(printer.port());
  // Left without its closing brace; each case appends members and the "}".
  const std::string head = R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": "^XA^XZ")";
  // The accepted bounds checked at the end put labels at 1 to 1000000 and timeout_ms at 1000 to
  // 300000. Integral values written with a fraction (3.0) or an exponent are refused, as are
  // strings, booleans and arrays. A zpl of blanks counts as missing.
  const Case cases[] = {
      {head + R"(, "labels": 0})", "invalid labels"},
      {head + R"(, "labels": 1000001})", "invalid labels"},
      {head + R"(, "labels": 1000000000000})", "invalid labels"},
      {head + R"(, "labels": "3"})", "invalid labels"},
      {head + R"(, "labels": 2.5})", "invalid labels"},
      {head + R"(, "labels": 3.0})", "invalid labels"},
      {head + R"(, "labels": true})", "invalid labels"},
      {head + R"(, "labels": -1})", "invalid labels"},
      {head + R"(, "labels": [3]})", "invalid labels"},
      {head + R"(, "timeout_ms": 999})", "invalid timeout"},
      {head + R"(, "timeout_ms": 300001})", "invalid timeout"},
      {head + R"(, "timeout_ms": "30000"})", "invalid timeout"},
      {head + R"(, "timeout_ms": 1500.5})", "invalid timeout"},
      {head + R"(, "timeout_ms": 1e12})", "invalid timeout"},
      {head + R"(, "labels": 3, "timeout_ms": 0})", "invalid timeout"},
      {R"({"ip": "127.0.0.1", "port": )" + p + "}", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": "  "})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": 65536, "zpl": "^XA^XZ"})", "invalid port"},
      {R"({"zpl": "^XA^XZ"})", "missing ip (set in Halvora or zpl_agent_config.json)"},
      {R"({"ip": )", "invalid json: "},
      {R"([1])", "invalid json: expected a JSON object, got an array"},
  };
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Reply reply = post(agent.port(), "/print/confirm", c.body);
    // The parser's wording after "invalid json: " is not fixed here, so only the prefix is
    // checked; the full text must equal the whole body /print answers for the same input.
    if (c.error == "invalid json: ") {
      expect_agent_response(reply, BAD_400, JSON, reply.body);
      EXPECT_TRUE(reply.body.starts_with(R"({"ok": false, "error": "invalid json: )"))
          << reply.body;
      const Reply print = post(agent.port(), "/print", c.body);
      EXPECT_EQ(reply.body, R"({"ok": false, "error": ")" + print.body + "\"}");
    } else {
      expect_agent_response(reply, BAD_400, JSON, error_only(c.error));
    }
  }
  // Checked before the loop below, whose requests do reach the printer.
  EXPECT_TRUE(printer.connections().empty()) << "bad input reached the printer";
  // The bounds themselves are taken.
  for (const std::string extra : {R"(, "labels": 1000000, "timeout_ms": 1000)",
                                  R"(, "labels": null, "timeout_ms": null)"}) {
    SCOPED_TRACE(extra);
    const Reply reply = post(agent.port(), "/print/confirm",
                             head + extra + "}");
    EXPECT_EQ(reply.status_line, OK_200) << reply.body;
  }
  expect_no_failure_report(agent);
}

TEST(Confirm, ThePolicyGovernsItAsItGovernsTheStatusQuestion) {
  LabelPrinter printer({});
  // No labels member, so the printed count comes from the printer's counter alone.
  const std::string body = job(printer.port(), THREE_LABELS);
  // Sends the body with the given origin through request(), unlike post(), which sends none.
  const auto with_origin = [&](const Agent& agent, std::string_view origin) {
    return send_request(agent.port(),
                        request("POST", "/print/confirm", std::string(origin), body));
  };
  {
    // The policy allows one origin and a different printer address; a wrong origin is refused
    // first, and the allowed origin is then refused for this printer.
    Agent agent;
    write_policy(
        agent,
        R"({"allowed_origins": ["https://wms.example.com"], "allowed_printers": ["127.0.0.2"]})");
    ASSERT_TRUE(agent.start());
    expect_agent_response(with_origin(agent, "https://evil.example.com"), FORBIDDEN_403, JSON,
                          PROBE_ORIGIN_NOT_ALLOWED);
    expect_agent_response(with_origin(agent, "https://wms.example.com"), FORBIDDEN_403, JSON,
                          probe_not_allowed("127.0.0.1", printer.port()));
    expect_no_failure_report(agent);
  }
  {
    Agent agent;
    // Truncated JSON as the policy file: every confirm is refused as unreadable.
    write_policy(agent, R"({"allowed_printers": [)");
    ASSERT_TRUE(agent.start());
    expect_agent_response(post(agent.port(), "/print/confirm", body), FORBIDDEN_403, JSON,
                          PROBE_POLICY_UNREADABLE);
    expect_no_failure_report(agent);
  }
  // Both refusing agents are done before the one that allows the printer, so an empty list here
  // covers only the refused requests.
  EXPECT_TRUE(printer.connections().empty()) << "a refused confirm reached the printer";
  {
    Agent agent;
    // Allows the printer in ip:port form, with its actual port.
    write_policy(agent, R"({"allowed_origins": ["https://wms.example.com"], )"
                        R"("allowed_printers": ["127.0.0.1:)" +
                            std::to_string(printer.port()) + R"("]})");
    ASSERT_TRUE(agent.start());
    const Reply reply = with_origin(agent, "https://wms.example.com");
    expect_agent_response(reply, OK_200, JSON, reply.body);
    EXPECT_EQ(waited(reply).body, outcome(printer.port(), "printed", "3"));
    // The preflight of the route.
    expect_agent_response(send_request(agent.port(),
                                       request("OPTIONS", "/print/confirm",
                                               std::string("https://wms.example.com"))),
                          "HTTP/1.0 204 No Content", "text/plain", "");
    expect_no_failure_report(agent);
  }
}

}  // namespace
}  // namespace bb
