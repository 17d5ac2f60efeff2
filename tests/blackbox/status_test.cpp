// POST /status against fake ZPL printers on 127.0.0.1 that answer each of
// the two questions as a case says: every answer of the route, what the
// printer was sent (the question and nothing else), and the policy on it as
// on /probe.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture.h"
#include "policy_requests.h"

namespace bb {
namespace {

const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string FORBIDDEN_403 = "HTTP/1.0 403 Forbidden";
const std::string NOT_FOUND_404 = "HTTP/1.0 404 Not Found";
const std::string NO_CONTENT_204 = "HTTP/1.0 204 No Content";
const std::string GATEWAY_502 = "HTTP/1.0 502 Bad Gateway";
const std::string JSON = "application/json";
const std::string TEXT = "text/plain";

const std::string NO_STATUS_HINT =
    "Printer took the connection but did not answer \\u2014 it may be out of labels or ribbon, "
    "have its head open, be busy with another connection, or not be a ZPL label printer.";
const std::string UNREADABLE_HINT =
    "Printer answer not understood \\u2014 check that this address and port belong to a ZPL label "
    "printer.";
// All the agent ever writes to the printer.
const std::string QUESTION = "~HQES~HS";

std::string head(int port) {
  return R"({"ok": true, "ip": "127.0.0.1", "port": )" + std::to_string(port);
}

// The answer for a printer that reported `problems` and `warnings` (JSON
// array texts) and the counts (JSON texts).
std::string state(int port, std::string_view problems, std::string_view warnings = "[]",
                  std::string_view formats = "0", std::string_view labels = "0") {
  return head(port) + R"(, "ready": )" + (problems == "[]" ? "true" : "false") +
         R"(, "problems": )" + std::string(problems) + R"(, "warnings": )" + std::string(warnings) +
         R"(, "formats_in_buffer": )" + std::string(formats) + R"(, "labels_remaining": )" +
         std::string(labels) + "}";
}

std::string failed(int port, std::string_view error, std::string_view hint) {
  return R"({"ok": false, "ip": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "error": ")" +
         std::string(error) + R"(", "hint": ")" + std::string(hint) + "\"}";
}

std::string no_status(int port) { return failed(port, "no status", NO_STATUS_HINT); }
std::string unreadable(int port) { return failed(port, "unreadable status", UNREADABLE_HINT); }

Reply status(const Agent& agent, int printer_port) {
  return post(agent.port(), "/status", target("127.0.0.1", printer_port));
}

// Two frames and padding in an unused field of the first, so that the
// whole answer has exactly `size` bytes.
std::string padded_answer(std::size_t size) {
  std::string answer = zpl_status_answer({}, 2);
  const std::size_t at = answer.find(",000,", answer.find(",000,") + 1);  // the unused field
  answer.insert(at + 1, size - answer.size(), '0');
  return answer;
}

// A printer that answers ~HQES with `extended` and ~HS with `host`.
ZplPrinter::Options answering(std::string extended, std::string host) {
  ZplPrinter::Options options;
  options.extended = std::move(extended);
  options.host = std::move(host);
  return options;
}
// One that knows only ~HS, or is in no state to answer ~HQES.
ZplPrinter::Options answering_host(std::string host) { return answering("", std::move(host)); }
// One that answers only ~HQES (out of labels, ribbon, with its head open).
ZplPrinter::Options answering_extended(std::string extended) {
  return answering(std::move(extended), "");
}

// The problems as the route lists them, from the bits of group 1 of the
// extended answer's errors alone (the host status idle).
TEST(Status, EachBitOfTheExtendedAnswer) {
  struct Case {
    std::uint32_t errors;
    std::uint32_t errors_group2;
    std::uint32_t warnings;
    std::string problems;
    std::string warned = "[]";
  };
  const Case cases[] = {
      {0x1, 0, 0, R"(["paper-out"])"},
      {0x2, 0, 0, R"(["ribbon-out"])"},
      {0x4, 0, 0, R"(["head-open"])"},
      {0x8, 0, 0, R"(["cutter-fault"])"},
      {0x10, 0, 0, R"(["head-hot"])"},
      {0x20, 0, 0, R"(["motor-hot"])"},
      {0x40, 0, 0, R"(["head-fault"])"},
      {0x80, 0, 0, R"(["head-fault"])"},
      {0x200, 0, 0, R"(["head-fault"])"},
      {0x10000, 0, 0, R"(["paused"])"},
      {0x100, 0, 0, R"(["printer-error"])"},
      {0, 0x1, 0, R"(["printer-error"])"},
      {0, 0, 0x1, "[]", R"(["calibrate-media"])"},
      {0, 0, 0x2, "[]", R"(["clean-head"])"},
      {0, 0, 0x4, "[]", R"(["replace-head"])"},
      {0, 0, 0x8, "[]", R"(["paper-near-end"])"},
      {0, 0, 0x10, "[]"},
      {0xFFFFFFFF, 0, 0xFFFFFFFF,
       R"(["paper-out", "paused", "head-hot", "head-open", "ribbon-out", "cutter-fault", )"
       R"("motor-hot", "head-fault", "printer-error"])",
       R"(["calibrate-media", "clean-head", "replace-head", "paper-near-end"])"},
  };
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.errors) + " " + std::to_string(c.errors_group2) + " " +
                 std::to_string(c.warnings));
    ZplPrinter printer(answering(zpl_extended_answer(c.errors, c.warnings, c.errors_group2),
                                 zpl_status_answer({})));
    expect_agent_response(status(agent, printer.port()), OK_200, JSON,
                          state(printer.port(), c.problems, c.warned));
    ASSERT_TRUE(printer.wait_served(1));
    EXPECT_EQ(printer.connections().at(0).bytes, QUESTION);
  }
  expect_no_failure_report(agent);
}

TEST(Status, AnswersWhatThePrinterReports) {
  ZplState every;
  every.paper_out = every.paused = every.buffer_full = every.partial_format = every.corrupt_ram =
      every.under_temperature = every.over_temperature = every.head_open = every.ribbon_out = true;
  every.formats_in_buffer = 3;
  every.labels_remaining = 17;
  ZplState paper_and_head;
  paper_and_head.paper_out = paper_and_head.head_open = true;
  ZplState hot;
  hot.over_temperature = true;
  hot.labels_remaining = 12345678;
  const std::string idle = zpl_extended_answer();

  ZplPrinter::Options single_bytes = answering(idle, zpl_status_answer({}));
  single_bytes.piece = 1;
  single_bytes.pause = 2ms;
  ZplPrinter::Options host_first = answering(zpl_extended_answer(0x4), zpl_status_answer({}));
  host_first.host_first = true;
  ZplPrinter::Options two_then_close =
      answering_host(zpl_status_answer({.labels_remaining = 2}, 2));
  two_then_close.close_after_answer = true;
  ZplPrinter::Options open_third = answering_host(zpl_status_answer({}, 2) +
                                                  "\x02"
                                                  "1234");
  open_third.close_after_answer = true;
  ZplPrinter::Options at_cap = answering_host(padded_answer(1024));
  at_cap.close_after_answer = true;
  ZplPrinter::Options extended_then_close = answering_extended(zpl_extended_answer(0x2));
  extended_then_close.close_after_answer = true;
  std::string nine_digits = zpl_status_answer({});
  nine_digits.replace(nine_digits.find("00000000"), 8, "999999999");

  struct Case {
    std::string name;
    ZplPrinter::Options printer;
    std::string problems;
    std::string warnings = "[]";
    std::string formats = "0";
    std::string labels = "0";
  };
  const Case cases[] = {
      {"idle, both answers", answering(idle, zpl_status_answer({})), "[]"},
      {"every host status flag", answering(idle, zpl_status_answer(every)),
       R"(["paper-out", "paused", "buffer-full", "partial-format", "corrupt-ram", "head-cold", )"
       R"("head-hot", "head-open", "ribbon-out"])",
       "[]", "3", "17"},
      {"paper out, head open, in the host status alone",
       answering_host(zpl_status_answer(paper_and_head)), R"(["paper-out", "head-open"])"},
      {"out of labels, head open, in the extended answer alone",
       answering_extended(zpl_extended_answer(0x5)), R"(["paper-out", "head-open"])", "[]", "null",
       "null"},
      {"both say head open, one says paper near its end",
       answering(zpl_extended_answer(0x4, 0x8), zpl_status_answer({.head_open = true})),
       R"(["head-open"])", R"(["paper-near-end"])"},
      {"the union of both in one order",
       answering(zpl_extended_answer(0x28), zpl_status_answer({.paper_out = true})),
       R"(["paper-out", "cutter-fault", "motor-hot"])"},
      {"the host status first", host_first, R"(["head-open"])"},
      {"too hot, long count", answering(idle, zpl_status_answer(hot)), R"(["head-hot"])", "[]", "0",
       "12345678"},
      {"a count of nine digits", answering(idle, nine_digits), "[]", "[]", "0", "999999999"},
      {"a mobile printer's short host status", answering_host(zpl_mobile_status_answer({})), "[]",
       "[]", "0", "null"},
      {"the short host status and the extended answer",
       answering(zpl_extended_answer(0, 0x1), zpl_mobile_status_answer({.ribbon_out = true})),
       R"(["ribbon-out"])", R"(["calibrate-media"])", "0", "null"},
      {"single bytes", single_bytes, "[]"},
      {"the extended answer, then the end", extended_then_close, R"(["ribbon-out"])", "[]", "null",
       "null"},
      {"two frames, then the end", two_then_close, "[]", "[]", "0", "2"},
      {"1024 bytes, then the end", at_cap, "[]"},
      {"two frames and the start of a third, then the end", open_third, "[]"},
      {"fields beyond the counts",
       answering(idle,
                 "\x02"
                 "030,0,1,1245,004,0,0,0,000,0,0,0,extra,9\x03"
                 "\x02"
                 "000,0,0,1,0,2,6,0,00000010,1,000,x\x03\r\n\x02\x03"),
       R"(["paused", "ribbon-out"])", "[]", "4", "10"},
      {"no line ends",
       answering("\x02PRINTER STATUS\nERRORS: 0 00000000 00000000\nWARNINGS: 0 00000000 00000000"
                 "\x03",
                 "\x02"
                 "030,0,0,1245,000,0,0,0,000,0,0,0\x03"
                 "\x02"
                 "000,0,0,0,0,2,6,0,00000000,1,000\x03\x02\x03"),
       "[]"},
  };
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZplPrinter printer(c.printer);
    expect_agent_response(status(agent, printer.port()), OK_200, JSON,
                          state(printer.port(), c.problems, c.warnings, c.formats, c.labels));
    ASSERT_TRUE(printer.wait_served(1));
    EXPECT_EQ(printer.connections().at(0).bytes, QUESTION);
  }
  expect_no_failure_report(agent);
}

TEST(Status, APrinterThatDoesNotAnswerAsZplDoes) {
  ZplPrinter::Options silent = answering("", "");
  ZplPrinter::Options closes = silent;
  closes.close_at_accept = true;
  ZplPrinter::Options ends_unasked = silent;
  ends_unasked.close_after_answer = true;
  ZplPrinter::Options resets_unasked = ends_unasked;
  resets_unasked.reset = true;
  const std::string good = zpl_status_answer({});
  const std::string idle = zpl_extended_answer();
  ZplPrinter::Options one_frame = answering_host(good.substr(0, good.find('\n') + 1));
  one_frame.close_after_answer = true;
  ZplPrinter::Options past_cap = answering_host(padded_answer(1025));
  past_cap.close_after_answer = true;
  ZplPrinter::Options flood_open_frame = answering_host("\x02");
  flood_open_frame.repeat = "0,";
  ZplPrinter::Options flood_line_ends = silent;
  flood_line_ends.repeat = "\r\n";
  ZplPrinter::Options flood_after_extended = answering_extended(idle);
  flood_after_extended.repeat = "\r\n";
  std::string flag_two = good;
  flag_two[5] = '2';  // paper out
  std::string letter_count = good;
  letter_count.replace(good.find(",000,"), 5, ",0x0,");  // formats in buffer
  std::string empty_count = good;
  empty_count.replace(good.find("00000000"), 8, "");  // labels remaining
  std::string ten_digits = good;
  ten_digits.replace(good.find("00000000"), 8, "0000000000");
  std::string long_count = good;
  long_count.replace(good.find("00000000"), 8, std::string(400, '9'));
  const auto extended_with = [&](std::string_view from, std::string_view to) {
    std::string text = idle;
    text.replace(text.find(from), from.size(), to);
    return text;
  };

  struct Case {
    std::string name;
    ZplPrinter::Options printer;
    bool answered;  // some bytes came: unreadable, else no status
  };
  const Case cases[] = {
      {"silent", silent, false},
      {"closes at once", closes, false},
      {"closes after the question", ends_unasked, false},
      {"resets after the question", resets_unasked, false},
      {"another protocol", answering_host("HTTP/1.1 400 Bad Request\r\n\r\n"), true},
      {"text before the frames", answering_host("OK\r\n" + good), true},
      {"one frame, then the end", one_frame, true},
      {"a flag of 2", answering(idle, flag_two), true},
      {"a count with a letter", answering(idle, letter_count), true},
      {"an empty count", answering(idle, empty_count), true},
      {"a count of ten digits", answering(idle, ten_digits), true},
      {"a count of 400 digits", answering_host(long_count), true},
      {"too few fields",
       answering_host("\x02"
                      "030,0,0\x03\r\n\x02"
                      "000,0,0\x03\r\n\x02\x03"),
       true},
      {"a frame inside a frame",
       answering_host("\x02"
                      "030,0\x02" +
                      good),
       true},
      {"1025 bytes, then the end", past_cap, true},
      {"a flood inside a frame", flood_open_frame, true},
      {"a flood of line ends", flood_line_ends, true},
      {"a flood of line ends after the extended answer", flood_after_extended, true},
      {"an extended flag of 2", answering(extended_with("0 00000000", "2 00000000"), good), true},
      {"an extended group of seven digits",
       answering(extended_with("00000000     ", "0000000     "), good), true},
      {"an extended group that is not hexadecimal",
       answering_extended(extended_with("00000000     ", "0000000X     ")), true},
      {"no WARNINGS: line",
       answering_extended("\x02PRINTER STATUS\r\nERRORS: 0 00000000 00000000\r\n\x03"), true},
      {"both forms in one frame",
       answering_extended(extended_with(
           "PRINTER STATUS", "PRINTER STATUS\r\n" + good.substr(1, good.find('\x03') - 1))),
       true},
      {"a second extended answer", answering(idle + idle, good), true},
  };
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZplPrinter printer(c.printer);
    const Reply reply = status(agent, printer.port());
    expect_agent_response(reply, GATEWAY_502, JSON,
                          c.answered ? unreadable(printer.port()) : no_status(printer.port()));
    ASSERT_TRUE(printer.wait_served(1));
    if (!c.printer.close_at_accept) {
      EXPECT_EQ(printer.connections().at(0).bytes, QUESTION);
    }
  }
  expect_no_failure_report(agent);
}

// The agent's time for a printer's answer, from the end of the question.
constexpr auto ANSWER_LIMIT = 5s;

// Printers that give one usable answer and then nothing more, keeping the
// connection open: the quiet after it completes the answer, long before
// the time limit (the benchmark measures how soon).
TEST(Status, OneUsableAnswerAndSilenceAreEnough) {
  ZplPrinter::Options slow_host = answering_host(zpl_status_answer({.paused = true}));
  slow_host.piece = 40;
  slow_host.pause = 100ms;  // pauses shorter than the quiet that ends the answer
  struct Case {
    std::string name;
    ZplPrinter::Options printer;
    std::string counts;  // null: no host status
  };
  const Case cases[] = {
      {"the host status alone", answering_host(zpl_status_answer({.paused = true})), "0"},
      {"two host strings", answering_host(zpl_status_answer({.paused = true}, 2)), "0"},
      {"the extended answer alone", answering_extended(zpl_extended_answer(0x10000)), "null"},
      {"the host status in slow pieces", slow_host, "0"},
  };
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZplPrinter printer(c.printer);
    const auto asked = std::chrono::steady_clock::now();
    const Reply reply = status(agent, printer.port());
    const auto waited = std::chrono::steady_clock::now() - asked;
    expect_agent_response(reply, OK_200, JSON,
                          state(printer.port(), R"(["paused"])", "[]", c.counts, c.counts));
    // The quiet ended the wait: the printer keeps its connection open, so
    // without it only the answer's time limit (5 s after the question)
    // would have ended it, and the same answer would have come then.
    EXPECT_LT(waited, ANSWER_LIMIT);
    ASSERT_TRUE(printer.wait_served(1));
    EXPECT_EQ(printer.connections().at(0).bytes, QUESTION);
  }
  expect_no_failure_report(agent);
}

TEST(Status, BeforeTheQuestionTheProbesAnswers) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const int refused = refused_port();
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", R"({"ok": false, "error": "missing ip"})"},
      {R"({"ip": "  "})", R"({"ok": false, "error": "missing ip"})"},
      {R"({"ip": "127.0.0.1", "port": 65536})", R"({"ok": false, "error": "invalid port"})"},
      {R"({"ip": "127.0.0.1", "port": -1})", R"({"ok": false, "error": "invalid port"})"},
      {target("127.0.0.1", refused),
       R"({"ok": false, "ip": "127.0.0.1", "port": )" + std::to_string(refused) +
           R"(, "error": "refused", "hint": "Connection refused \u2014 wrong IP or port (Zebra )"
           R"(uses 9100)."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_agent_response(post(agent.port(), "/status", c.body), GATEWAY_502, JSON, c.expected);
  }
  const Reply bad = post(agent.port(), "/status", "{\"ip\": ");
  ASSERT_TRUE(bad.has_head) << bad.raw;
  EXPECT_EQ(bad.status_line, "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(bad.body.rfind("invalid json: ", 0), 0u) << bad.body;
  expect_no_failure_report(agent);
}

TEST(Status, OtherMethodsAndPathsAreAsBefore) {
  ZplPrinter printer(ZplPrinter::Options{});
  Agent agent;
  ASSERT_TRUE(agent.start());
  expect_agent_response(get(agent.port(), "/status"), NOT_FOUND_404, TEXT, "not found");
  expect_agent_response(send_request(agent.port(), "OPTIONS /status HTTP/1.0\r\n\r\n"),
                        NO_CONTENT_204, TEXT, "");
  for (const char* path : {"/STATUS", "/status?x=1", "/status/x"}) {
    SCOPED_TRACE(path);
    expect_agent_response(post(agent.port(), path, target("127.0.0.1", printer.port())),
                          NOT_FOUND_404, TEXT, "not found");
  }
  expect_agent_response(post(agent.port(), "/status//", target("127.0.0.1", printer.port())),
                        OK_200, JSON, state(printer.port(), "[]"));
  ASSERT_TRUE(printer.wait_served(1));
  EXPECT_EQ(printer.connections().size(), 1u);
  expect_no_failure_report(agent);
}

TEST(Status, ThePolicyGovernsItAsItGovernsTheProbe) {
  ZplPrinter printer(ZplPrinter::Options{});
  const auto with_origin = [&](const Agent& agent, std::string_view origin) {
    return send_request(agent.port(), request("POST", "/status", std::string(origin),
                                              target("127.0.0.1", printer.port())));
  };
  {
    Agent agent;
    write_policy(
        agent,
        R"({"allowed_origins": ["https://wms.example.com"], "allowed_printers": ["127.0.0.2"]})");
    ASSERT_TRUE(agent.start());
    expect_agent_response(with_origin(agent, "https://evil.example.com"), FORBIDDEN_403, JSON,
                          PROBE_ORIGIN_NOT_ALLOWED);
    expect_agent_response(with_origin(agent, "https://wms.example.com"), FORBIDDEN_403, JSON,
                          probe_not_allowed("127.0.0.1", printer.port()));
    expect_agent_response(post(agent.port(), "/status", "{}"), GATEWAY_502, JSON,
                          R"({"ok": false, "error": "missing ip"})");
    expect_no_failure_report(agent);
  }
  {
    Agent agent;
    write_policy(agent, R"({"allowed_printers": [)");
    ASSERT_TRUE(agent.start());
    expect_agent_response(status(agent, printer.port()), FORBIDDEN_403, JSON,
                          PROBE_POLICY_UNREADABLE);
    expect_no_failure_report(agent);
  }
  EXPECT_TRUE(printer.connections().empty()) << "a refused status question reached the printer";
  {
    Agent agent;
    // An entry without a port would allow 9100 only.
    write_policy(
        agent, R"({"allowed_printers": ["127.0.0.1:)" + std::to_string(printer.port()) + R"("]})");
    ASSERT_TRUE(agent.start());
    expect_agent_response(status(agent, printer.port()), OK_200, JSON, state(printer.port(), "[]"));
    ASSERT_TRUE(printer.wait_served(1));
    EXPECT_EQ(printer.connections().at(0).bytes, QUESTION);
    expect_no_failure_report(agent);
  }
}

}  // namespace
}  // namespace bb
