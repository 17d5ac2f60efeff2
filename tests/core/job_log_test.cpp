// The service log's lines: the job line's fields in order, and every
// outside value kept to one field of printable ASCII, whatever a page sends
// through the real handler.
#include "core/job_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../http/exchange.h"
#include "core/policy_file.h"
#include "http/handler.h"
#include "platform/socket.h"
#include "platform/spooler.h"
#include "printer/printer.h"
#include "support/local_port.h"

namespace {

TEST(JobLine, FieldsInOrderAndOutsideValuesEscaped) {
  const common::Text job = "^XA^FD\xC3\xA9^FS^XZ";  // 14 bytes in UTF-8
  const common::Text lone_surrogate = "^XA\xED\xA0\x80^XZ";
  const std::string long_origin = "https://" + std::string(300, 'a') + ".example";
  struct Case {
    const char* route;
    std::optional<std::string_view> origin;
    common::Text address;
    long long port;
    std::string reached;
    const common::Text* zpl;
    int status;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"/print", "https://wms.example.com", "10.0.0.5", 9100, "10.0.0.5:9100", &job, 200, "sent",
       "Job: /print https://wms.example.com 10.0.0.5:9100 10.0.0.5:9100 14 200 sent"},
      {"/print", std::nullopt, "printer.example", 6101, "192.0.2.9:6101", &job, 502,
       "connection refused (check printer IP/port)",
       "Job: /print - printer.example:6101 192.0.2.9:6101 14 502 "
       "connection\\x20refused\\x20(check\\x20printer\\x20IP/port)"},
      {"/probe", "https://wms.example.com", "fd00::5", 9100, "[fd00::5]:9100", nullptr, 200,
       "printer reachable",
       "Job: /probe https://wms.example.com [fd00::5]:9100 [fd00::5]:9100 0 200 "
       "printer\\x20reachable"},
      // A lone surrogate goes out as one '?': 3 bytes here, 1 on the wire.
      {"/print", std::nullopt, "10.0.0.5", 9100, "10.0.0.5:9100", &lone_surrogate, 200, "sent",
       "Job: /print - 10.0.0.5:9100 10.0.0.5:9100 7 200 sent"},
      // A page cannot start a line of its own, nor shift the fields.
      {"/print", "https://a.example\r\n2026-01-01T00:00:00.000Z Job: forged", "10.0.0.5 x", 9100,
       "10.0.0.5:9100", &job, 500, "error: bad\nthing",
       "Job: /print https://a.example\\x0d\\x0a2026-01-01T00:00:00.000Z\\x20Job:\\x20forged "
       "10.0.0.5\\x20x:9100 10.0.0.5:9100 14 500 error:\\x20bad\\x0athing"},
      {"/probe", long_origin, "10.0.0.5", 9100, "10.0.0.5:9100", nullptr, 502, "timeout",
       "Job: /probe https://" + std::string(192, 'a') +
           "... 10.0.0.5:9100 10.0.0.5:9100 0 502 "
           "timeout"},
      // Non-ASCII is written as its bytes, never cut inside a character.
      {"/print", std::nullopt, "\xC3\xA9tiquettes.example", 9100, "10.0.0.5:9100", &job, 500,
       std::string(199, 'x') + "\xC3\xA9",
       "Job: /print - \\xc3\\xa9tiquettes.example:9100 10.0.0.5:9100 14 500 " +
           std::string(199, 'x') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const common::BigInt port(c.port);
    const http::Job record{.route = c.route,
                           .origin = c.origin,
                           .address = c.address,
                           .port = port,
                           .reached = c.reached,
                           .zpl = c.zpl,
                           .status = c.status,
                           .text = c.text};
    EXPECT_EQ(core::job_line(record), c.line);
  }
}

// An installed printer is named "printer:" and its name, escaped as the
// other outside fields: a name cannot start a line or shift the fields.
TEST(JobLine, AnInstalledPrinterIsNamedAsSuch) {
  const common::Text job = "^XA^XZ";
  const common::Text empty;
  const common::BigInt none;
  struct Case {
    common::Text name;
    std::string line;
  };
  const Case cases[] = {
      {"Shipping Labels (USB)",
       "Job: /printers/print - printer:Shipping\\x20Labels\\x20(USB) spooler:42 6 200 sent"},
      {"Evil\r\nJob: forged",
       "Job: /printers/print - printer:Evil\\x0d\\x0aJob:\\x20forged spooler:42 6 200 sent"},
  };
  for (const Case& c : cases) {
    const http::Job record{.route = "/printers/print",
                           .origin = std::nullopt,
                           .address = empty,
                           .port = none,
                           .reached = "spooler:42",
                           .zpl = &job,
                           .status = 200,
                           .text = "sent",
                           .installed = &c.name};
    EXPECT_EQ(core::job_line(record), c.line);
  }
}

// Through the real handler: the lines that a request leaves, as the core
// writes them. The printer link is a stand-in that "reaches" 127.0.0.1:9100
// for every address (the real link's part is the black-box tests').
std::vector<std::string> lines;
common::LoadedPolicy loaded;

void record_job(const http::Job& job) { lines.push_back(core::job_line(job)); }
void record_refusal(http::Refusal what, std::string_view value) {
  lines.push_back(core::refusal_line(what, value));
}
void send(const common::Text&, const common::BigInt&, const common::Text&, const printer::Limits&,
          const printer::AddressFilter&, printer::Reached& reached) {
  reached.endpoint = "127.0.0.1:9100";
}

http::Agent agent() {
  return http::Agent{.version = "9.9.9",
                     .host = "127.0.0.1",
                     .port = 8787,
                     .max_body_bytes = 524288,
                     .request_timeout = std::chrono::seconds(30),
                     .printer_limits = {.connect = std::chrono::seconds(5),
                                        .send = std::chrono::seconds(5),
                                        .answer = std::chrono::seconds(5)},
                     .printer_defaults = [] { return http::PrinterDefaults{}; },
                     .policy = [] { return loaded; },
                     .note_refusal = record_refusal,
                     .send = send,
                     .note_job = record_job};
}

std::string print_request(const std::string& ip_json, const std::string& origin) {
  const std::string body = R"({"ip": ")" + ip_json + R"(", "zpl": "^XA^XZ"})";
  return "POST /print HTTP/1.0\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each hostile field ends in one line of printable ASCII, in its own field;
// nothing it holds reads as an escape the log wrote.
TEST(LogLines, HostileFieldsThroughTheHandlerStayOneLineOfAscii) {
  const std::string tail = " 127.0.0.1:9100 6 200 sent";
  struct Case {
    const char* name;
    std::string ip_json;  // inside the JSON string
    std::string origin;   // the header's bytes; "" for none
    std::string line;
  };
  const Case cases[] = {
      {"U+2028 in ip", R"(10.0.0.5\u2028Job: forged)", "",
       "Job: /print - [10.0.0.5\\xe2\\x80\\xa8Job:\\x20forged]:9100" + tail},
      {"U+2029 in ip", "10.0.0.5\xE2\x80\xA9x", "",
       "Job: /print - 10.0.0.5\\xe2\\x80\\xa9x:9100" + tail},
      {"U+0085 in ip", R"(10.0.0.5\u0085x)", "", "Job: /print - 10.0.0.5\\xc2\\x85x:9100" + tail},
      {"U+202E in ip", R"(\u202e5.0.0.01)", "",
       "Job: /print - \\xe2\\x80\\xae5.0.0.01:9100" + tail},
      {"invalid UTF-8 in Origin", "10.0.0.5", "https://a.example\xFF\xFE\xC3",
       "Job: /print https://a.example\\xff\\xfe\\xc3 10.0.0.5:9100" + tail},
      {"an escape typed literally", R"(10.0.0.5\\x0d\\x0aJob:)", "https://a.example\\x20",
       "Job: /print https://a.example\\\\x20 [10.0.0.5\\\\x0d\\\\x0aJob:]:9100" + tail},
      {"NUL in ip", R"(10.0.0.5\u0000)", "", "Job: /print - 10.0.0.5\\x00:9100" + tail},
      {"other controls in Origin", "10.0.0.5", "https://a.example\x0b\x0c",
       "Job: /print https://a.example\\x0b\\x0c 10.0.0.5:9100" + tail},
      {"10,000 bytes", std::string(10000, '7'), std::string(10000, 'o'),
       "Job: /print " + std::string(200, 'o') + "... " + std::string(200, '7') + "..." + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    (void)test_http::exchange(agent(), print_request(c.ip_json, c.origin));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    for (const char byte : lines[0]) {
      ASSERT_TRUE(byte >= 0x20 && byte < 0x7F) << static_cast<int>(byte);
    }
  }
}

// The notes of refusals use the same escaper.
TEST(LogLines, ARefusedOriginIsNotedInPrintableAscii) {
  loaded = {common::LoadedPolicy::Status::usable,
            common::read_policy(R"({"allowed_origins": ["https://wms.example.com"]})")};
  lines.clear();
  (void)test_http::exchange(
      agent(), print_request("10.0.0.5", "https://a.example\xE2\x80\xA8Policy: \\ ok"));
  loaded = {};
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Policy: origin https://a.example\\xe2\\x80\\xa8Policy:\\x20\\\\\\x20ok not allowed, "
            "request refused");
}

// The real printer link behind the real handler, with a printers policy
// that allows one loopback printer.
struct LinkedPrinter {
  platform::Socket listener;
  common::BigInt port;
  explicit LinkedPrinter(const char* address)
      : listener(platform::listen_tcp4(address, 0, 64)), port(test_support::local_port(listener)) {
    loaded = {common::LoadedPolicy::Status::usable,
              common::read_policy(R"({"allowed_printers": [")" + std::string(address) + ":" +
                                  port.to_string() + R"("]})")};
  }
  ~LinkedPrinter() { loaded = {}; }
  // Whether any connection waits to be accepted.
  bool connected() { return listener.wait_readable(std::chrono::milliseconds(100)); }
};

http::Agent linked_agent() {
  http::Agent linked = agent();
  linked.probe = printer::probe_printer;
  linked.send = printer::send_zpl;
  linked.status = printer::printer_status;
  return linked;
}

// A page that sends requests the link gives up on before any attempt (an
// address with NUL characters, which no resolver takes) writes no job line,
// connects nothing, and leaves one and the same note each time, which the
// service log keeps once per interval.
TEST(LogLines, RequestsThatReachNoPrinterWriteNoJobLine) {
  LinkedPrinter printer("127.0.0.1");
  const http::Agent linked = linked_agent();
  const std::string nuls = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\\u0000";
    return text;
  }();
  lines.clear();
  constexpr int REQUESTS = 500;
  for (int i = 0; i < REQUESTS; ++i) {
    const std::string answer = test_http::exchange(linked, print_request(nuls, ""));
    ASSERT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 500 Internal Server Error");
  }
  EXPECT_FALSE(printer.connected());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(REQUESTS));
  std::string one_note = "Printer ";
  for (int i = 0; i < 200; ++i) one_note += "\\x00";  // the name's first 200 bytes
  one_note += "... not reached: no address was tried, so no job line";
  for (const std::string& line : lines) ASSERT_EQ(line, one_note);
}

// An installed printer's request leaves a job line only once the spooler
// made a job, named by its number; every failure before it (a name the
// spooler does not list, no spooler, the workers' cap, a full queue) leaves
// the note, with the reason the page is not told (the socket's path).
std::function<void()> spooler_outcome;
std::uint64_t print_raw(std::string_view, std::shared_ptr<const std::string>, std::string_view,
                        std::uint64_t, std::chrono::milliseconds) {
  spooler_outcome();
  return 9;
}

TEST(LogLines, AnInstalledPrinterHasAJobLineOnlyForAJobTheSpoolerMade) {
  namespace sp = platform::spooler;
  http::Agent installed = agent();
  installed.print_raw = print_raw;
  installed.max_waiting_jobs = 50;
  loaded = {};
  struct Case {
    std::function<void()> outcome;
    std::string answer;
    std::string line;
  };
  const std::string job = "Job: /printers/print - printer:Labels ";
  const std::string note = "Printer printer:Labels (";
  const std::string none = ") not reached: the spooler made no job, so no job line";
  const Case cases[] = {
      {[] {}, "HTTP/1.0 200 OK|sent", job + "spooler:9 6 200 sent"},
      {[] { throw sp::JobFailed("the job was cancelled", 7); },
       "HTTP/1.0 500 Internal Server Error|spooler error: the job was cancelled",
       job + "spooler:7 6 500 spooler\\x20error:\\x20the\\x20job\\x20was\\x20cancelled"},
      {[] { throw sp::Unconfirmed("late", 8); },
       "HTTP/1.0 502 Bad Gateway|spooler did not confirm: the job may still print",
       job + "spooler:8 6 502 "
             "spooler\\x20did\\x20not\\x20confirm:\\x20the\\x20job\\x20may\\x20still\\x20print"},
      {[] { throw sp::PrinterNotFound(); }, "HTTP/1.0 502 Bad Gateway|printer not found",
       note + "printer not found" + none},
      {[] { throw sp::NoSpooler("cannot connect to CUPS at /run/cups/cups.sock"); },
       "HTTP/1.0 500 Internal Server Error|spooler error: the print spooler cannot be reached",
       note + "cannot connect to CUPS at /run/cups/cups.sock" + none},
      {[] {
         throw sp::SpoolerError("the spooler is not answering: 16 earlier calls still wait for it");
       },
       "HTTP/1.0 500 Internal Server Error|spooler error: the spooler is not answering: 16 earlier "
       "calls still wait for it",
       note + "the spooler is not answering: 16 earlier calls still wait for it" + none},
      {[] { throw sp::QueueFull(); },
       "HTTP/1.0 503 Service Unavailable|queue full: 50 jobs wait for this printer",
       note + "queue full" + none},
  };
  const std::string body = R"({"printer": "Labels", "zpl": "^XA^XZ"})";
  const std::string request =
      "POST /printers/print HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    spooler_outcome = c.outcome;
    lines.clear();
    const std::string answer = test_http::exchange(installed, request);
    EXPECT_EQ(
        answer.substr(0, answer.find("\r\n")) + "|" + answer.substr(answer.find("\r\n\r\n") + 4),
        c.answer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
  }
}

// An address spelled as the resolver reads it in octal, after 205 zeros:
// the line shows what the request said (cut) and what it reached.
TEST(LogLines, TheLineNamesTheAddressThatWasReached) {
  LinkedPrinter printer("127.0.0.59");
  const http::Agent linked = linked_agent();
  const std::string ip = std::string(205, '0') + "177.0.0.59";
  const std::string body =
      R"({"ip": ")" + ip + R"(", "port": )" + printer.port.to_string() + R"(, "zpl": "^XA^XZ"})";
  std::string received;
  std::thread reader([&] {
    platform::Accepted accepted = platform::accept_connection(printer.listener);
    char buffer[256];
    while (std::size_t n = accepted.connection.receive(buffer, sizeof buffer)) {
      received.append(buffer, n);
    }
  });
  lines.clear();
  const std::string answer = test_http::exchange(
      linked,
      "POST /print HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  reader.join();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(received, "^XA^XZ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Job: /print - " + std::string(200, '0') +
                          "... 127.0.0.59:" + printer.port.to_string() + " 6 200 sent");
}

}  // namespace
