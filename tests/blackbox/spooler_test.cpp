// The installed printers' routes against the real agent and a private CUPS
// daemon whose raw queues feed fake printers: the list and its default, the
// exact bytes of a job, a paused queue, unknown and bad names, and the
// policy's printer names. Under Wine the same cases test the Windows
// spooler code (Wine shows the daemon's queues as Windows printers).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "policy_requests.h"

namespace bb {
namespace {

const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string BAD_400 = "HTTP/1.0 400 Bad Request";
const std::string FORBIDDEN_403 = "HTTP/1.0 403 Forbidden";
const std::string ERROR_500 = "HTTP/1.0 500 Internal Server Error";
const std::string GATEWAY_502 = "HTTP/1.0 502 Bad Gateway";
const std::string UNAVAILABLE_503 = "HTTP/1.0 503 Service Unavailable";
const std::string TEXT = "text/plain";
const std::string JSON = "application/json";
const std::string NO_SPOOLER =
    R"x({"ok": false, "error": "no spooler", "hint": "start the system's print spooler (the )x"
    R"x(Print Spooler service on Windows, CUPS on Linux)"})x";

#define NEED_CUPS()                                                                      \
  do {                                                                                   \
    if (const auto why = CupsDaemon::unavailable()) GTEST_SKIP() << "no CUPS: " << *why; \
  } while (false)

// A JSON string's body for the few names used here (quote and backslash
// escaped; the rest written as it is, or as given in escapes).
std::string job_body(std::string_view printer_json, std::string_view zpl_json) {
  return R"({"printer": )" + std::string(printer_json) + R"(, "zpl": )" + std::string(zpl_json) +
         "}";
}

std::string json_quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

Reply print_to(const Agent& agent, std::string_view name, std::string_view zpl = "^XA^XZ") {
  return post(agent.port(), "/printers/print", job_body(json_quoted(name), json_quoted(zpl)));
}

Reply status_of(const Agent& agent, std::string_view name) {
  return post(agent.port(), "/printers/status", R"({"printer": )" + json_quoted(name) + "}");
}

std::string ready(std::string_view name, int jobs = 0) {
  return R"({"ok": true, "printer": ")" + std::string(name) +
         R"(", "ready": true, "problems": [], "jobs_waiting": )" + std::to_string(jobs) + "}";
}

std::string not_found(std::string_view name) {
  return R"({"ok": false, "printer": ")" + std::string(name) +
         R"(", "error": "printer not found"})";
}

// The daemon, two queues on two fake printers ("Labels" the default) and
// the agent, which sees only this daemon.
struct Desk {
  CupsDaemon cups;
  FakePrinter labels_printer;
  FakePrinter office_printer;
  Agent agent;

  explicit Desk(std::optional<std::string> policy = std::nullopt) {
    cups.add_raw_queue("Labels", labels_printer.port());
    cups.add_raw_queue("Office", office_printer.port());
    cups.set_default("Labels");
    agent.set_env("CUPS_SERVER", cups.server());
    if (policy) write_policy(agent, *policy);
  }
};

TEST(Spooler, ListsTheQueuesAndTheDefault) {
  NEED_CUPS();
  Desk desk;
  ASSERT_TRUE(desk.agent.start());
  const std::string body = R"({"ok": true, "printers": [{"name": "Labels", "default": true}, )"
                           R"({"name": "Office", "default": false}]})";
  expect_agent_response(get(desk.agent.port(), "/printers"), OK_200, JSON, body);
  expect_agent_response(get(desk.agent.port(), "/printers/?x=1"), OK_200, JSON, body);
  const Reply headers = head(desk.agent.port(), "/printers");
  EXPECT_EQ(headers.status_line, OK_200);
  EXPECT_EQ(headers.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(headers.body, "");
  expect_no_failure_report(desk.agent);
}

TEST(Spooler, AnEmptySpoolerListsNothing) {
  NEED_CUPS();
  CupsDaemon cups;
  Agent agent;
  agent.set_env("CUPS_SERVER", cups.server());
  ASSERT_TRUE(agent.start());
  expect_agent_response(get(agent.port(), "/printers"), OK_200, JSON,
                        R"({"ok": true, "printers": []})");
}

TEST(Spooler, TheJobsBytesArriveExactly) {
  NEED_CUPS();
  Desk desk;
  ASSERT_TRUE(desk.agent.start());
  expect_agent_response(
      print_to(desk.agent, "Labels", "^XA^FDH\u00e9llo \u20ac \\ud83d\\ude00^FS^XZ"), OK_200, TEXT,
      "sent");
  ASSERT_TRUE(desk.labels_printer.wait_closed(1));
  EXPECT_EQ(desk.labels_printer.connections()[0].bytes,
            "^XA^FDH\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80^FS^XZ");

  // The largest job a body holds, two-byte characters across every piece
  // boundary the agent or the spooler may cut at.
  const std::string wrapper = job_body(json_quoted("Labels"), "\"\"");
  std::string zpl;
  while (zpl.size() + wrapper.size() + 2 <= 524288) zpl += "\xc3\xa9";
  expect_agent_response(print_to(desk.agent, "Labels", zpl), OK_200, TEXT, "sent");
  ASSERT_TRUE(desk.labels_printer.wait_closed(2));
  const std::string got = desk.labels_printer.connections()[1].bytes;
  EXPECT_EQ(got.size(), zpl.size());
  EXPECT_TRUE(got == zpl) << "the large job's bytes changed on their way";
  EXPECT_TRUE(desk.office_printer.connections().empty());
  expect_no_failure_report(desk.agent);
}

TEST(Spooler, APausedQueueTakesTheJobAndSaysSo) {
  NEED_CUPS();
  Desk desk;
  desk.cups.disable("Office");
  ASSERT_TRUE(desk.agent.start());
  expect_agent_response(status_of(desk.agent, "Labels"), OK_200, JSON, ready("Labels"));
  if (under_wine()) {
    // Wine leaves every Status bit 0; the flags' table is a unit test.
    expect_agent_response(status_of(desk.agent, "Office"), OK_200, JSON, ready("Office"));
    return;
  }
  expect_agent_response(
      status_of(desk.agent, "Office"), OK_200, JSON,
      R"({"ok": true, "printer": "Office", "ready": false, "problems": ["paused"], "jobs_waiting": 0})");
  expect_agent_response(print_to(desk.agent, "Office"), OK_200, TEXT, "sent");
  expect_agent_response(
      status_of(desk.agent, "Office"), OK_200, JSON,
      R"({"ok": true, "printer": "Office", "ready": false, "problems": ["paused"], "jobs_waiting": 1})");
  EXPECT_TRUE(desk.office_printer.connections().empty()) << "a paused queue printed";
}

// A queue whose printer is gone (its port refuses) reads offline once CUPS
// has tried the device with a job waiting, as CUPS's own message says;
// before the job, and on a queue whose printer took the job, it reads ready.
TEST(Spooler, AQueueWhosePrinterIsGoneReadsOfflineWhileAJobWaits) {
  NEED_CUPS();
  if (under_wine()) GTEST_SKIP() << "Wine's spooler gives no job states; the table is a unit test";
  Desk desk;
  desk.cups.add_raw_queue("Gone", refused_port());
  ASSERT_TRUE(desk.agent.start());
  expect_agent_response(status_of(desk.agent, "Gone"), OK_200, JSON, ready("Gone"));
  expect_agent_response(print_to(desk.agent, "Gone"), OK_200, TEXT, "sent");
  expect_agent_response(print_to(desk.agent, "Labels"), OK_200, TEXT, "sent");
  const std::string offline =
      R"({"ok": true, "printer": "Gone", "ready": false, "problems": ["offline"], "jobs_waiting": 1})";
  // The backend tries the device a moment after the job is taken.
  Reply reply;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    reply = status_of(desk.agent, "Gone");
    if (reply.body == offline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  expect_agent_response(reply, OK_200, JSON, offline);
  ASSERT_TRUE(desk.labels_printer.wait_closed(1));
  expect_agent_response(status_of(desk.agent, "Labels"), OK_200, JSON, ready("Labels"));
}

TEST(Spooler, NamesAreCheckedAndOnlyTheNamedPrinterIsReached) {
  NEED_CUPS();
  Desk desk;
  ASSERT_TRUE(desk.agent.start());
  struct Case {
    std::string printer_json;  // the member's JSON, or "" for none
    int code;
    std::string text;
  };
  const std::string long_name(1025, 'L');
  const Case cases[] = {
      {"", 400, "missing printer"},
      {"null", 400, "missing printer"},
      {"\"\"", 400, "missing printer"},
      {"false", 400, "missing printer"},
      {"5", 400, "missing printer"},
      {"[\"Labels\"]", 400, "missing printer"},
      {"\"Lab\\u0000els\"", 400, "invalid printer"},
      {"\"Labels\\u0000\"", 400, "invalid printer"},
      {json_quoted(long_name), 400, "invalid printer"},
      {json_quoted(std::string(1024, 'L')), 502, "printer not found"},
      {"\"Nobody\"", 502, "printer not found"},
      {"\"Lab\\u0001els\"", 502, "printer not found"},
      {"\"Labels\\ud800\"", 502, "printer not found"},
      {"\"Labels?x=1\"", 502, "printer not found"},
      {"\"Labels,Job 1\"", 502, "printer not found"},
      {"\"\\\\\\\\127.0.0.1\\\\Labels\"", 502, "printer not found"},
      {"\" Labels\"", 502, "printer not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer_json);
    const std::string body = c.printer_json.empty() ? std::string(R"({"zpl": "^XA^XZ"})")
                                                    : job_body(c.printer_json, "\"^XA^XZ\"");
    const Reply reply = post(desk.agent.port(), "/printers/print", body);
    expect_agent_response(reply, c.code == 400 ? BAD_400 : GATEWAY_502, TEXT, c.text);
  }
  // A name differing only in case is the same queue to the spooler.
  expect_agent_response(print_to(desk.agent, "LABELS"), OK_200, TEXT, "sent");
  ASSERT_TRUE(desk.labels_printer.wait_closed(1));
  // The body is read as /print's is; a job without ZPL is refused first.
  expect_agent_response(post(desk.agent.port(), "/printers/print", R"({"printer": "Labels"})"),
                        BAD_400, TEXT, "missing zpl");
  const Reply invalid = post(desk.agent.port(), "/printers/print", "[1]");
  expect_agent_response(invalid, BAD_400, TEXT,
                        "invalid json: expected a JSON object, got an array");
  // Status: the same checks, in JSON.
  expect_agent_response(post(desk.agent.port(), "/printers/status", "{}"), BAD_400, JSON,
                        R"({"ok": false, "error": "missing printer"})");
  expect_agent_response(status_of(desk.agent, "Nobody"), GATEWAY_502, JSON, not_found("Nobody"));
  expect_agent_response(status_of(desk.agent, "labels"), OK_200, JSON, ready("labels"));
  // /print still ignores a printer member.
  EXPECT_EQ(post(desk.agent.port(), "/print", R"({"printer": "Labels", "zpl": "^XA^XZ"})").body,
            "missing ip (set in Halvora or zpl_agent_config.json)");

  std::this_thread::sleep_for(300ms);  // a stray job would have arrived by now
  EXPECT_EQ(desk.labels_printer.connections().size(), 1u);
  EXPECT_TRUE(desk.office_printer.connections().empty());
  expect_no_failure_report(desk.agent);
}

TEST(Spooler, ThePolicyNamesTheInstalledPrinters) {
  NEED_CUPS();
  struct Case {
    std::string policy;
    bool labels;
    bool office;
  };
  const Case cases[] = {
      // A policy written for network printers opens no installed one.
      {R"({"allowed_printers": ["127.0.0.1"]})", false, false},
      {R"({"allowed_printers": []})", false, false},
      {R"({"allowed_printer_names": ["labels"]})", true, false},
      {R"({"allowed_printers": ["127.0.0.1"], "allowed_printer_names": ["Office", "Nobody"]})",
       false, true},
      {R"({"allowed_printer_names": []})", false, false},
      {R"({"allowed_origins": ["https://shop.example"]})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    Desk desk(c.policy);
    ASSERT_TRUE(desk.agent.start());
    std::string listed;
    for (const auto& [name, allowed, is_default] :
         {std::tuple{"Labels", c.labels, true}, std::tuple{"Office", c.office, false}}) {
      if (!allowed) {
        expect_agent_response(print_to(desk.agent, name), FORBIDDEN_403, TEXT,
                              "printer not allowed");
        expect_agent_response(status_of(desk.agent, name), FORBIDDEN_403, JSON,
                              R"({"ok": false, "printer": ")" + std::string(name) +
                                  R"(", "error": "printer not allowed"})");
        continue;
      }
      if (!listed.empty()) listed += ", ";
      listed += R"({"name": ")" + std::string(name) + R"(", "default": )" +
                (is_default ? "true" : "false") + "}";
      expect_agent_response(print_to(desk.agent, name), OK_200, TEXT, "sent");
    }
    expect_agent_response(get(desk.agent.port(), "/printers"), OK_200, JSON,
                          R"({"ok": true, "printers": [)" + listed + "]}");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(desk.labels_printer.connections().size(), c.labels ? 1u : 0u);
    EXPECT_EQ(desk.office_printer.connections().size(), c.office ? 1u : 0u);
  }
}

TEST(Spooler, AdmissionCoversTheNewRoutes) {
  NEED_CUPS();
  {
    Desk desk(R"({"allowed_origins": ["https://shop.example"]})");
    ASSERT_TRUE(desk.agent.start());
    const std::string refused = R"({"ok": false, "error": "origin not allowed"})";
    const auto asked = [&](std::string_view method, std::string_view target,
                           std::string_view origin, std::string_view body = {}) {
      return send_request(desk.agent.port(),
                          request(method, target, std::optional<std::string>(origin), body));
    };
    expect_agent_response(asked("GET", "/printers", "https://evil.example"), FORBIDDEN_403, JSON,
                          refused);
    expect_agent_response(
        asked("POST", "/printers/status", "https://evil.example", R"({"printer": "Labels"})"),
        FORBIDDEN_403, JSON, refused);
    expect_agent_response(asked("POST", "/printers/print", "https://evil.example",
                                job_body("\"Labels\"", "\"^XA^XZ\"")),
                          FORBIDDEN_403, TEXT, "origin not allowed");
    expect_agent_response(asked("POST", "/printers/print", "https://shop.example",
                                job_body("\"Labels\"", "\"^XA^XZ\"")),
                          OK_200, TEXT, "sent");
    const Reply foreign =
        send_request(desk.agent.port(),
                     request("GET", "/printers", std::vector<std::string>{"Host: evil.example"}));
    expect_agent_response(foreign, FORBIDDEN_403, JSON,
                          R"({"ok": false, "error": "host not allowed"})");
    ASSERT_TRUE(desk.labels_printer.wait_closed(1));
  }
  {
    // A malformed member makes the file unusable, as any other.
    Desk desk(R"({"allowed_printer_names": ["Labels", ""]})");
    ASSERT_TRUE(desk.agent.start());
    expect_agent_response(get(desk.agent.port(), "/printers"), FORBIDDEN_403, JSON,
                          R"({"ok": false, "error": "policy unreadable"})");
    expect_agent_response(print_to(desk.agent, "Labels"), FORBIDDEN_403, TEXT, "policy unreadable");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(desk.labels_printer.connections().empty());
  }
}

// A queue whose device is gone takes every job and prints none: through the
// agent, 150 jobs from six clients leave exactly the cap waiting there, the
// rest answered 503 with nothing queued, and another queue still prints.
TEST(Spooler, AQueueThatPrintsNothingHoldsAtMostTheCap) {
  NEED_CUPS();
  if (under_wine()) {
    GTEST_SKIP() << "Wine's spooler hands each job to CUPS at EndDocPrinter and lists none "
                    "itself, so the count has nothing to read there";
  }
  Desk desk;
  int gone_port = 0;
  {
    FakePrinter closed;  // its port, closed again: nothing listens there
    gone_port = closed.port();
  }
  desk.cups.add_raw_queue("Gone", gone_port);
  ASSERT_TRUE(desk.agent.start());
  constexpr int CLIENTS = 6;
  constexpr int EACH = 25;
  std::mutex mutex;
  std::map<std::string, int> answers;
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) {
        const Reply reply = print_to(desk.agent, "Gone");
        const std::lock_guard lock(mutex);
        ++answers[reply.status_line + " " + reply.body];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const std::string sent = OK_200 + " sent";
  const std::string full = UNAVAILABLE_503 + " queue full: 50 jobs wait for this printer";
  for (const auto& [answer, count] : answers) {
    EXPECT_TRUE(answer == sent || answer == full) << count << " times: " << answer;
  }
  EXPECT_EQ(answers[sent], 50);
  EXPECT_EQ(answers[full], CLIENTS * EACH - 50);
  // Whatever the queue's state words say of the missing device.
  const Reply waiting = status_of(desk.agent, "Gone");
  EXPECT_EQ(waiting.status_line, OK_200);
  EXPECT_TRUE(waiting.body.ends_with(R"(, "jobs_waiting": 50})")) << waiting.body;
  expect_agent_response(print_to(desk.agent, "Office", "^XA^FDstill^FS^XZ"), OK_200, TEXT, "sent");
  ASSERT_TRUE(desk.office_printer.wait_closed(1));
  EXPECT_EQ(desk.office_printer.connections()[0].bytes, "^XA^FDstill^FS^XZ");
  expect_no_failure_report(desk.agent);
}

TEST(Spooler, NoSpoolerIsSaid) {
  TempDir nowhere;
  Agent agent;
  agent.set_env("CUPS_SERVER", (nowhere.path() / "cups.sock").string());
  ASSERT_TRUE(agent.start());
  if (under_wine()) {
    // Wine's spooler runs inside the process, so it is always there; with
    // no CUPS daemon behind it, it lists no printer.
    expect_agent_response(get(agent.port(), "/printers"), OK_200, JSON,
                          R"({"ok": true, "printers": []})");
    expect_agent_response(print_to(agent, "Labels"), GATEWAY_502, TEXT, "printer not found");
    return;
  }
  expect_agent_response(get(agent.port(), "/printers"), GATEWAY_502, JSON, NO_SPOOLER);
  // Where the agent looked for the daemon (its socket's path) is not the
  // page's to know.
  expect_agent_response(print_to(agent, "Labels"), ERROR_500, TEXT,
                        "spooler error: the print spooler cannot be reached");
  expect_agent_response(
      status_of(agent, "Labels"), ERROR_500, JSON,
      R"({"ok": false, "printer": "Labels", "error": "spooler error: the print spooler cannot be reached"})");
  expect_no_failure_report(agent);
}

// A daemon that takes connections and never answers: the answer comes
// within the spooler's limit (the printer link's connect and send limits,
// 10 s), and is never "sent".
TEST(Spooler, AHangingSpoolerIsNoSuccess) {
  if (std::getenv("ZPL_BB_SLOW") == nullptr) GTEST_SKIP() << "set ZPL_BB_SLOW=1 to run (10 s)";
  if (under_wine())
    GTEST_SKIP() << "Wine's spooler runs inside the process, unlike a Windows spooler that hangs; "
                    "the time bound is the same worker code, tested on Linux";
  TempDir dir;
  const std::string path = (dir.path() / "cups.sock").string();
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  Agent agent;
  agent.set_env("CUPS_SERVER", path);
  ASSERT_TRUE(agent.start());
  const auto started = Clock::now();
  const Reply printed = print_to(agent, "Labels");
  const auto took = Clock::now() - started;
  expect_agent_response(printed, ERROR_500, TEXT,
                        "spooler error: the spooler did not answer within 10000 ms");
  EXPECT_LT(took, 15s);
  expect_no_failure_report(agent);
}

// A daemon that confirms the document late: a proxy between the agent and
// the daemon holds the daemon's answer to the document 15 s, past the
// agent's 10-second limit. The answer and what the printer then receives
// agree: a job the spooler confirms as cancelled never reaches the printer
// (the queue stopped, so that it is still there to cancel); one that it
// cannot cancel, because it has printed already, is answered as one that
// may still print, never as a failure.
TEST(Spooler, AJobConfirmedLateIsCancelledOrSaidToMayStillPrint) {
  if (std::getenv("ZPL_BB_SLOW") == nullptr) GTEST_SKIP() << "set ZPL_BB_SLOW=1 to run (30 s)";
  NEED_CUPS();
  const std::string marker = "^FDheld-by-the-proxy^FS";
  const std::string late_job = "^XA" + marker + "^XZ";
  const std::string cancelled =
      "spooler error: the spooler did not answer within 10000 ms; the job was cancelled";
  const std::string unconfirmed = "spooler did not confirm: the job may still print";
  struct Case {
    const char* name;
    bool stopped;  // the queue stopped while the job is sent
  };
  for (const Case c : {Case{"a stopped queue: the job is still there", true},
                       Case{"a running queue: the job has printed", false}}) {
    SCOPED_TRACE(c.name);
    CupsDaemon cups;
    FakePrinter printer;
    cups.add_raw_queue("Labels", printer.port());
    if (c.stopped) cups.disable("Labels");
    HoldingCupsProxy proxy(cups.server(), marker, 15s);
    Agent agent;
    agent.set_env("CUPS_SERVER", proxy.server());
    ASSERT_TRUE(agent.start());
    const auto started = Clock::now();
    const Reply late = print_to(agent, "Labels", late_job);
    EXPECT_LT(Clock::now() - started, 14s) << "the answer waited for the held one";
    EXPECT_EQ(proxy.held(), 1);
    if (c.stopped) {
      // Wine's spooler has handed the job to CUPS inside EndDocPrinter, and
      // its SetJobW cannot take it back there: no cancellation is confirmed,
      // so the job may still print, and does once the queue runs.
      const bool cancellable = !under_wine();
      expect_agent_response(late, cancellable ? ERROR_500 : GATEWAY_502, TEXT,
                            cancellable ? cancelled : unconfirmed);
      // A cancelled job is not left to print: once the queue runs again,
      // the next job is the printer's first.
      cups.enable("Labels");
      const std::string next = "^XA^FDnext^FS^XZ";
      expect_agent_response(print_to(agent, "Labels", next), OK_200, TEXT, "sent");
      const std::vector<std::string> expected =
          cancellable ? std::vector<std::string>{next} : std::vector<std::string>{late_job, next};
      ASSERT_TRUE(printer.wait_closed(expected.size()));
      ASSERT_EQ(printer.connections().size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(printer.connections()[i].bytes, expected[i]);
      }
    } else {
      expect_agent_response(late, GATEWAY_502, TEXT, unconfirmed);
      ASSERT_TRUE(printer.wait_closed(1));
      EXPECT_EQ(printer.connections()[0].bytes, late_job) << "the job said to may still print";
    }
    expect_no_failure_report(agent);
  }
}

}  // namespace
}  // namespace bb
