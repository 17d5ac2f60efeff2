// POST /status against fake ZPL printers on 127.0.0.1: every answer of the
// route, what the printer was sent (the question and nothing else), and the
// policy on it as on /probe.
#include <gtest/gtest.h>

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
    "Printer gave no status \\u2014 check that this address is a ZPL label printer and that it is "
    "switched on.";
const std::string UNREADABLE_HINT =
    "Printer answer not understood \\u2014 check that this address and port belong to a ZPL label "
    "printer.";

std::string head(int port) {
  return R"({"ok": true, "ip": "127.0.0.1", "port": )" + std::to_string(port);
}

// The answer for a printer that reported `problems` (JSON array text).
std::string state(int port, std::string_view problems, int formats = 0, int labels = 0) {
  return head(port) + R"(, "ready": )" + (problems == "[]" ? "true" : "false") +
         R"(, "problems": )" + std::string(problems) + R"(, "formats_in_buffer": )" +
         std::to_string(formats) + R"(, "labels_remaining": )" + std::to_string(labels) + "}";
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
  const std::size_t at = answer.find(",000,");  // the unused field
  answer.insert(at + 1, size - answer.size(), '0');
  return answer;
}

ZplPrinter::Options answering(std::string answer) {
  ZplPrinter::Options options;
  options.answer = std::move(answer);
  return options;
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

  ZplPrinter::Options single_bytes = answering(zpl_status_answer({}));
  single_bytes.piece = 1;
  single_bytes.pause = 5ms;
  ZplPrinter::Options two_then_close = answering(zpl_status_answer({.labels_remaining = 2}, 2));
  two_then_close.close_after_answer = true;
  ZplPrinter::Options open_third = answering(zpl_status_answer({}, 2) +
                                             "\x02"
                                             "1234");
  open_third.close_after_answer = true;
  ZplPrinter::Options at_cap = answering(padded_answer(1024));
  at_cap.close_after_answer = true;

  struct Case {
    std::string name;
    ZplPrinter::Options printer;
    std::string problems;
    int formats = 0;
    int labels = 0;
  };
  const Case cases[] = {
      {"ready", answering(zpl_status_answer({})), "[]"},
      {"every flag", answering(zpl_status_answer(every)),
       R"(["paper-out", "paused", "buffer-full", "partial-format", "corrupt-ram", "head-cold", )"
       R"("head-hot", "head-open", "ribbon-out"])",
       3, 17},
      {"paper out, head open", answering(zpl_status_answer(paper_and_head)),
       R"(["paper-out", "head-open"])"},
      {"too hot, long count", answering(zpl_status_answer(hot)), R"(["head-hot"])", 0, 12345678},
      {"single bytes", single_bytes, "[]"},
      {"two frames, then the end", two_then_close, "[]", 0, 2},
      {"1024 bytes, then the end", at_cap, "[]"},
      {"two frames and the start of a third, then the end", open_third, "[]"},
      {"fields beyond the counts",
       answering("\x02"
                 "030,0,1,1245,004,0,0,0,000,0,0,0,extra,9\x03"
                 "\x02"
                 "000,0,0,1,0,2,6,0,00000010,1,000,x\x03\r\n\x02\x03"),
       R"(["paused", "ribbon-out"])", 4, 10},
      {"no line ends",
       answering("\x02"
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
                          state(printer.port(), c.problems, c.formats, c.labels));
    ASSERT_TRUE(printer.wait_served(1));
    EXPECT_EQ(printer.connections().at(0).bytes, "~HS");
  }
  expect_no_failure_report(agent);
}

TEST(Status, APrinterThatDoesNotAnswerAsZplDoes) {
  ZplPrinter::Options silent = answering("");
  ZplPrinter::Options closes = answering("");
  closes.close_at_accept = true;
  ZplPrinter::Options ends_unasked = answering("");
  ends_unasked.close_after_answer = true;
  ZplPrinter::Options resets_unasked = ends_unasked;
  resets_unasked.reset = true;
  const std::string good = zpl_status_answer({});
  ZplPrinter::Options one_frame = answering(good.substr(0, good.find('\n') + 1));
  one_frame.close_after_answer = true;
  ZplPrinter::Options past_cap = answering(padded_answer(1025));
  past_cap.close_after_answer = true;
  ZplPrinter::Options flood_open_frame = answering("\x02");
  flood_open_frame.repeat = "0,";
  ZplPrinter::Options flood_line_ends = answering("");
  flood_line_ends.repeat = "\r\n";
  std::string flag_two = good;
  flag_two[5] = '2';  // paper out
  std::string letter_count = good;
  letter_count.replace(good.find(",000,"), 5, ",0x0,");  // formats in buffer
  std::string empty_count = good;
  empty_count.replace(good.find("00000000"), 8, "");  // labels remaining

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
      {"another protocol", answering("HTTP/1.1 400 Bad Request\r\n\r\n"), true},
      {"text before the frames", answering("OK\r\n" + good), true},
      {"one frame, then the end", one_frame, true},
      {"a flag of 2", answering(flag_two), true},
      {"a count with a letter", answering(letter_count), true},
      {"an empty count", answering(empty_count), true},
      {"too few fields",
       answering("\x02"
                 "030,0,0\x03\r\n\x02"
                 "000,0,0\x03\r\n\x02\x03"),
       true},
      {"a frame inside a frame",
       answering("\x02"
                 "030,0\x02" +
                 good),
       true},
      {"1025 bytes, then the end", past_cap, true},
      {"a flood inside a frame", flood_open_frame, true},
      {"a flood of line ends", flood_line_ends, true},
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
      EXPECT_EQ(printer.connections().at(0).bytes, "~HS");
    }
  }
  expect_no_failure_report(agent);
}

// A printer that says two frames and then nothing more: the end of the
// time limit completes the answer.
TEST(Status, TwoFramesAndSilenceAreEnough) {
  ZplPrinter printer(answering(zpl_status_answer({.paused = true}, 2)));
  Agent agent;
  ASSERT_TRUE(agent.start());
  expect_agent_response(status(agent, printer.port()), OK_200, JSON,
                        state(printer.port(), R"(["paused"])"));
  ASSERT_TRUE(printer.wait_served(1));
  EXPECT_EQ(printer.connections().at(0).bytes, "~HS");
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
  ZplPrinter printer(answering(zpl_status_answer({})));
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
  ZplPrinter printer(answering(zpl_status_answer({})));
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
    EXPECT_EQ(printer.connections().at(0).bytes, "~HS");
    expect_no_failure_report(agent);
  }
}

}  // namespace
}  // namespace bb
