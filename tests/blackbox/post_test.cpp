// The POST routes against printer stand-ins on 127.0.0.1: exact bytes at
// the printer, every answer of /probe and /print, the fallbacks to the
// printer defaults and the reading of the body.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <thread>

#include "fixture.h"

namespace bb {
namespace {

// This is the body cap in bytes. Tests build bodies exactly at and one byte past it, and size the
// stall tests against it.
constexpr std::size_t MAX_BODY = 524288;

const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string BAD_400 = "HTTP/1.0 400 Bad Request";
const std::string NOT_FOUND_404 = "HTTP/1.0 404 Not Found";
const std::string ERROR_500 = "HTTP/1.0 500 Internal Server Error";
const std::string GATEWAY_502 = "HTTP/1.0 502 Bad Gateway";

// Both strings are compared byte for byte with the agent's body. NETWORK_HINT keeps the JSON
// escape exactly as the agent writes it.
const std::string MISSING_IP = "missing ip (set in Halvora or zpl_agent_config.json)";
const std::string NETWORK_HINT = "Network error \\u2014 check cable/Wi-Fi and firewall.";

std::string job(int port, std::string_view zpl_json, std::string_view ip = "127.0.0.1") {
  return "{\"ip\": \"" + std::string(ip) + "\", \"port\": " + std::to_string(port) +
         ", \"zpl\": " + std::string(zpl_json) + "}";
}

// The port is a long long so expectations can echo the same value the agent reports.
std::string probe_ok(std::string_view ip, long long port) {
  return "{\"ok\": true, \"ip\": \"" + std::string(ip) + "\", \"port\": " + std::to_string(port) +
         ", \"message\": \"printer reachable\"}";
}

std::string probe_refused(std::string_view ip, long long port) {
  return "{\"ok\": false, \"ip\": \"" + std::string(ip) + "\", \"port\": " + std::to_string(port) +
         ", \"error\": \"refused\", \"hint\": \"Connection refused \\u2014 wrong IP or port "
         "(Zebra uses 9100).\"}";
}

std::string probe_timeout(std::string_view ip, long long port) {
  return "{\"ok\": false, \"ip\": \"" + std::string(ip) + "\", \"port\": " + std::to_string(port) +
         ", \"error\": \"timeout\", \"hint\": \"Printer not reachable from this PC \\u2014 verify "
         "IP, power, and same network/VLAN.\"}";
}

// These are probe refusals raised before a target is known, so they carry no ip or port members.
const std::string PROBE_MISSING_IP = R"({"ok": false, "error": "missing ip"})";
const std::string PROBE_INVALID_PORT = R"({"ok": false, "error": "invalid port"})";

// A probe result for a network error: fixed members around a description
// of the system's choosing.
void expect_probe_network_error(const Reply& reply, std::string_view ip_json, long long port) {
  ASSERT_TRUE(reply.has_head) << reply.raw;
  EXPECT_EQ(reply.status_line, GATEWAY_502);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  const std::string prefix = "{\"ok\": false, \"ip\": \"" + std::string(ip_json) +
                             "\", \"port\": " + std::to_string(port) + ", \"error\": \"";
  const std::string suffix = "\", \"hint\": \"" + NETWORK_HINT + "\"}";
  // Being strictly longer guarantees a non-empty description between the fixed prefix and suffix.
  ASSERT_GT(reply.body.size(), prefix.size() + suffix.size()) << reply.body;
  EXPECT_EQ(reply.body.substr(0, prefix.size()), prefix) << reply.body;
  EXPECT_EQ(reply.body.substr(reply.body.size() - suffix.size()), suffix) << reply.body;
  // The system-chosen description must differ from "timeout" and "refused", which have their own
  // fixed answers.
  const std::string error =
      reply.body.substr(prefix.size(), reply.body.size() - prefix.size() - suffix.size());
  EXPECT_NE(error, "timeout");
  EXPECT_NE(error, "refused");
}

// A text answer that starts with `prefix` and says something after it.
void expect_text_with_prefix(const Reply& reply, std::string_view status_line,
                             std::string_view prefix) {
  ASSERT_TRUE(reply.has_head) << reply.raw;
  // Passing the reply's own body as the expectation limits this call to status and Content-Type.
  // The prefix is checked separately below.
  expect_agent_response(reply, status_line, "text/plain", reply.body);
  EXPECT_EQ(reply.body.substr(0, prefix.size()), prefix) << reply.body;
  EXPECT_GT(reply.body.size(), prefix.size()) << "no description after the prefix";
}

void expect_invalid_json(const Reply& reply) {
  expect_text_with_prefix(reply, BAD_400, "invalid json: ");
}

// Returns the first "port": integer in a body, or nullopt when there is none. It is used where
// only the port the agent settled on matters, not whether the printer answered.
std::optional<long long> probe_port(const std::string& body) {
  static const std::regex member("\"port\": (-?[0-9]+)");
  std::smatch match;
  if (!std::regex_search(body, match, member)) return std::nullopt;
  return std::stoll(match[1]);
}

// Builds a raw POST with the caller's own length line or lines (joined by \r\n), or any other
// header. It exercises header forms that post() would not produce.
std::string post_with_length(std::string_view target, std::string_view length_line,
                             std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.0\r\n" + std::string(length_line) + "\r\n\r\n" +
         std::string(body);
}

// ---------------------------------------------------------------------------

TEST(Print, JobBytesReachThePrinterExactly) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  struct Case {
    std::string body;
    std::string bytes;
  };
  const int p = printer.port();
  const Case cases[] = {
      {job(p, R"("  ^XA\n^FDcaf\u00e9^FS^XZ\r\n\t ")"), "  ^XA\n^FDcaf\xC3\xA9^FS^XZ\r\n\t "},
      {job(p, "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""),
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {job(p,
           "\"a\xFF"
           "b\""),
       "a\xEF\xBF\xBD"
       "b"},
      {job(p,
           "\"a\xC3"
           "b\""),
       "a\xEF\xBF\xBD"
       "b"},
      {job(p, R"("a\ud800b")"), "a?b"},
      {job(p, R"("\udc00\ud800")"), "??"},
      {job(p, R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80"},
      {job(p, R"("\"\\\/\b\f\u0000|")"), std::string("\"\\/\b\f\0|", 7)},
      {"{\"zpl\": \"first\", \"ip\": \"127.0.0.1\", \"port\": " + std::to_string(p) +
           ", \"zpl\": \"second\", \"copies\": [1, {\"x\": null}]}",
       "second"},
      {job(p, R"("\r\n^XA^XZ\r\n\r\n")"), "\r\n^XA^XZ\r\n\r\n"},
  };
  // Cases are posted one after another on one agent, so connection i at the printer belongs to
  // case i.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_agent_response(post(agent.port(), "/print", c.body), OK_200, "text/plain", "sent");
  }
  const std::size_t count = std::size(cases);
  ASSERT_TRUE(printer.wait_closed(count));
  const auto connections = printer.connections();
  ASSERT_EQ(connections.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].body);
    EXPECT_EQ(connections[i].bytes, cases[i].bytes);
  }
  expect_no_failure_report(agent);
}

TEST(Print, AnswersBeforeAnyConnection) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string p = std::to_string(printer.port());
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"", MISSING_IP},
      {"{}", MISSING_IP},
      {R"({"zpl": "^XA^XZ"})", MISSING_IP},
      {R"({"ip": "   ", "port": )" + p + R"(, "zpl": "^XA"})", MISSING_IP},
      // Address first, then port, then the job text.
      {R"({"port": 0.5})", MISSING_IP},
      {R"({"ip": "127.0.0.1", "port": 0.5})", "invalid port"},
      {R"({"ip": "127.0.0.1", "port": "0", "zpl": "^XA"})", "invalid port"},
      {R"({"ip": "127.0.0.1", "port": -1, "zpl": "^XA"})", "invalid port"},
      {R"({"ip": "127.0.0.1", "port": 65536, "zpl": "^XA"})", "invalid port"},
      {R"({"ip": "127.0.0.1", "port": 123456789012345678901234567890, "zpl": "^XA"})",
       "invalid port"},
      {R"({"ip": "127.0.0.1", "port": )" + p + "}", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": ""})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": " \r\n\t\u3000 "})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": 123})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": true})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": ["^XA"]})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": {"a": "^XA"}})", "missing zpl"},
      {R"({"ip": "127.0.0.1", "port": )" + p + R"(, "zpl": null})", "missing zpl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_agent_response(post(agent.port(), "/print", c.body), BAD_400, "text/plain", c.answer);
  }
  // Every case was answered before any connection to the printer was opened.
  EXPECT_EQ(printer.connections().size(), 0u);
  expect_no_failure_report(agent);
}

TEST(Print, RefusedConnection) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The port from refused_port() gets the fixed 502 text for a refused connection.
  const int port = refused_port();
  expect_agent_response(post(agent.port(), "/print", job(port, R"("^XA^XZ")")), GATEWAY_502,
                        "text/plain", "connection refused (check printer IP/port)");
  expect_no_failure_report(agent);
}

TEST(Print, UnresolvableNameAndUnusableAddressAreOtherErrors) {
  // The empty label makes the resolver refuse the name itself: no query leaves the machine.
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The three addresses are a name with an empty label, an address followed by a NUL escape, and
  // an address with a port appended. Each is answered 500 with "error: " and a description, and
  // none reaches the printer.
  const std::string ips[] = {"nonexistent..invalid", "127.0.0.1\\u0000",
                             "127.0.0.1:" + std::to_string(printer.port())};
  for (const auto& ip : ips) {
    SCOPED_TRACE(ip);
    expect_text_with_prefix(post(agent.port(), "/print", job(printer.port(), R"("^XA")", ip)),
                            ERROR_500, "error: ");
  }
  EXPECT_EQ(printer.connections().size(), 0u);
  expect_no_failure_report(agent);
}

// The connect to a blackhole takes the whole time limit; a job to another
// printer meanwhile is not held up by it.
TEST(Print, ConnectTimeOutDoesNotHoldUpOtherJobs) {
  Blackhole hole;
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  // std::async with launch::async runs the slow job on its own thread while the test goes on.
  auto slow = std::async(std::launch::async, [&] {
    return post(agent.port(), "/print", job(hole.port(), R"("^XA^FDslow^XZ")"));
  });
  // The 300 ms head start lets the slow job's connect be under way before the fast job is posted.
  std::this_thread::sleep_for(300ms);
  expect_agent_response(post(agent.port(), "/print", job(printer.port(), R"("fast")")), OK_200,
                        "text/plain", "sent");
  // A zero wait that still times out means the slow job had not finished when the fast job was
  // already answered.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout)
      << "the job to the blackhole ended before the job to the printer";
  // Waiting on the future collects the blackhole job's answer, which must be the connect timeout
  // text.
  expect_agent_response(slow.get(), GATEWAY_502, "text/plain",
                        "socket timeout connecting to printer");
  ASSERT_TRUE(printer.wait_closed(1));
  EXPECT_EQ(printer.connections()[0].bytes, "fast");
  expect_no_failure_report(agent);
}

// The printer takes the connection but not the job.
TEST(Print, SendTimeOutWhenThePrinterDoesNotRead) {
  const std::size_t job_size = 500000;
  // unread_capacity measures how many bytes loopback accepts for a receiver that never reads. If a
  // whole job fits, the send can never stall, so the test is skipped.
  const std::size_t capacity = unread_capacity(4096, 2 * MAX_BODY);
  if (capacity >= job_size) {
    GTEST_SKIP() << "loopback takes " << capacity << " bytes for a receiver that never reads; "
                 << "a job within the " << MAX_BODY << "-byte body cap cannot stall";
  }
  // The printer accepts the connection with a 4096-byte receive buffer but never reads. The
  // agent's send of 500000 bytes must block until its time limit.
  FakePrinter printer(FakePrinter::Options{.read = false, .receive_buffer = 4096});
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string body = job(printer.port(), "\"" + std::string(job_size, 'Z') + "\"");
  ASSERT_LE(body.size(), MAX_BODY);
  // A stalled send is reported with the same text as a connect timeout.
  expect_agent_response(post(agent.port(), "/print", body), GATEWAY_502, "text/plain",
                        "socket timeout connecting to printer");
  // The connection was opened, which separates this case from a failed connect.
  EXPECT_EQ(printer.connections().size(), 1u);
  expect_no_failure_report(agent);
}

// Two large jobs to a printer that reads nothing until both connections
// are open: only an agent that sends both at once gets them through.
TEST(Print, SimultaneousJobsOpenTwoPrinterConnections) {
  const std::size_t job_size = 400000;
  const std::size_t capacity = unread_capacity(4096, 2 * MAX_BODY);
  if (capacity >= job_size) {
    GTEST_SKIP() << "loopback takes " << capacity << " bytes for a receiver that never reads; "
                 << "a job within the body cap cannot be held back by the printer";
  }
  // The printer reads nothing until two connections are open. An agent that sent the jobs one at a
  // time would stall on the first and never open the second.
  FakePrinter printer(FakePrinter::Options{.read_after = 2, .receive_buffer = 4096});
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string a(job_size, 'A');
  const std::string b(job_size, 'B');
  auto first = std::async(std::launch::async, [&] {
    return post(agent.port(), "/print", job(printer.port(), "\"" + a + "\""));
  });
  auto second = std::async(std::launch::async, [&] {
    return post(agent.port(), "/print", job(printer.port(), "\"" + b + "\""));
  });
  expect_agent_response(first.get(), OK_200, "text/plain", "sent");
  expect_agent_response(second.get(), OK_200, "text/plain", "sent");
  ASSERT_TRUE(printer.wait_closed(2));
  const auto connections = printer.connections();
  ASSERT_EQ(connections.size(), 2u);
  // The second connection opened before the first closed, which proves the two sends overlapped.
  EXPECT_LT(connections[1].opened, *connections[0].closed);
  // The two requests race, so either connection may hold either job.
  EXPECT_TRUE((connections[0].bytes == a && connections[1].bytes == b) ||
              (connections[0].bytes == b && connections[1].bytes == a));
  expect_no_failure_report(agent);
}

// A request whose body is still on its way does not hold up another one.
TEST(Print, RequestsAreServedSideBySide) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string body = job(printer.port(), R"("first")");
  Fd waiting = connect_loopback(agent.port());
  ASSERT_TRUE(waiting.valid());
  // The full length is announced but only the first 10 body bytes are sent. This connection's
  // request stays incomplete while the second one is served.
  ASSERT_TRUE(send_all(waiting.get(),
                       post_with_length("/print", "Content-Length: " + std::to_string(body.size()),
                                        body.substr(0, 10))));
  expect_agent_response(post(agent.port(), "/print", job(printer.port(), R"("second")")), OK_200,
                        "text/plain", "sent");
  ASSERT_TRUE(send_all(waiting.get(), body.substr(10)));
  expect_agent_response(read_reply(waiting.get()), OK_200, "text/plain", "sent");
  ASSERT_TRUE(printer.wait_closed(2));
  // The printer sees "second" first, because the first request only completed after its remaining
  // bytes were sent.
  EXPECT_EQ(printer.connections()[0].bytes, "second");
  EXPECT_EQ(printer.connections()[1].bytes, "first");
  expect_no_failure_report(agent);
}

// ---------------------------------------------------------------------------

TEST(Probe, ReachablePrinterSeesAnEmptyConnection) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const int p = printer.port();
  struct Case {
    std::string body;
    std::string ip;
  };
  const Case cases[] = {
      {job(p, R"("^XA^FDnot printed^XZ")"), "127.0.0.1"},
      {R"({"ip": " 127.0.0.1 ", "port": )" + std::to_string(p) + "}", "127.0.0.1"},
      {R"({"ip": "\t127.0.0.1\u00a0", "port": )" + std::to_string(p) + "}", "127.0.0.1"},
      {R"({"ip": "127.0.0.1", "port": )" + std::to_string(p) + R"(, "zpl": 123})", "127.0.0.1"},
      // A name stays a name in the result; every address it resolves to
      // is tried.
      {R"({"ip": "localhost", "port": )" + std::to_string(p) + "}", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_agent_response(post(agent.port(), "/probe", c.body), OK_200, "application/json",
                          probe_ok(c.ip, p));
  }
  const std::size_t count = std::size(cases);
  ASSERT_TRUE(printer.wait_closed(count));
  // A probe only opens and closes a connection, so every connection must have carried no bytes.
  for (const auto& connection : printer.connections()) EXPECT_EQ(connection.bytes, "");
  expect_no_failure_report(agent);
}

TEST(Probe, OwnChecksAndRefusal) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const int refused = refused_port();
  struct Case {
    std::string body;
    std::string result;
  };
  // In {"ip": "  ", "port": 70000} the blank address is reported before the out-of-range port.
  const Case cases[] = {
      {"", PROBE_MISSING_IP},
      {"{}", PROBE_MISSING_IP},
      {R"({"ip": "  ", "port": 70000})", PROBE_MISSING_IP},
      {R"({"ip": "127.0.0.1", "port": 0.5})", PROBE_INVALID_PORT},
      {R"({"ip": "127.0.0.1", "port": "0"})", PROBE_INVALID_PORT},
      {R"({"ip": "127.0.0.1", "port": -1})", PROBE_INVALID_PORT},
      {R"({"ip": "127.0.0.1", "port": 65536})", PROBE_INVALID_PORT},
      {R"({"ip": "127.0.0.1", "port": 123456789012345678901234567890})", PROBE_INVALID_PORT},
      {R"({"ip": "127.0.0.1", "port": )" + std::to_string(refused) + "}",
       probe_refused("127.0.0.1", refused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expect_agent_response(post(agent.port(), "/probe", c.body), GATEWAY_502, "application/json",
                          c.result);
  }
  // Ports 1 and 65535 pass the check: a connection is attempted.
  for (const int port : {1, 65535}) {
    SCOPED_TRACE(port);
    // Ports 1 and 65535 have unknown outcomes, so only the echoed port is checked. An "invalid
    // port" answer would carry no port member, and the check would fail.
    const Reply reply = post(agent.port(), "/probe",
                             R"({"ip": "127.0.0.1", "port": )" + std::to_string(port) + "}");
    EXPECT_EQ(probe_port(reply.body), port) << reply.body;
  }
  // None of these cases names the fake printer's port, so it must stay untouched.
  EXPECT_EQ(printer.connections().size(), 0u);
  expect_no_failure_report(agent);
}

TEST(Probe, TimeOut) {
  Blackhole hole;
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The job body is probed with zpl set to null. The probe ignores it and reports the blackhole's
  // timeout with the fixed hint.
  expect_agent_response(post(agent.port(), "/probe", job(hole.port(), "null")), GATEWAY_502,
                        "application/json", probe_timeout("127.0.0.1", hole.port()));
  expect_no_failure_report(agent);
}

TEST(Probe, NetworkErrors) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const int p = printer.port();
  // These are the same three unusable addresses as the print test. The expected body holds each
  // address in its JSON form, so the NUL appears there as the same escape.
  const std::string ips[] = {"nonexistent..invalid", "127.0.0.1\\u0000",
                             "127.0.0.1:" + std::to_string(p)};
  for (const auto& ip : ips) {
    SCOPED_TRACE(ip);
    expect_probe_network_error(
        post(agent.port(), "/probe",
             R"({"ip": ")" + ip + R"(", "port": )" + std::to_string(p) + "}"),
        ip, p);
  }
  EXPECT_EQ(printer.connections().size(), 0u);
  expect_no_failure_report(agent);
}

// ---------------------------------------------------------------------------

TEST(Target, RequestValuesFallBackToTheDefaults) {
  FakePrinter printer;
  const int p = printer.port();
  Agent agent;
  // default_ip and default_port are written to the executable's config file before the agent
  // starts.
  agent.write_exe_config(R"({"default_ip": "127.0.0.1", "default_port": )" + std::to_string(p) +
                         "}");
  ASSERT_TRUE(agent.start());
  struct Case {
    std::string members;  // inside the object, before "zpl"
    std::string ip;       // as the probe reports it
    long long port;
  };
  const std::string ps = std::to_string(p);
  // An ip that is empty, null, false, [] or {} takes default_ip. A port of 0, 0.0, -0, false,
  // null, "", [] or {} takes default_port. A port string may have padding, a leading + or an inner
  // underscore: port 45678 written "4_5678" reads as 45678. A number with a fraction or an e0
  // exponent reads as its integer part, so p.9 probes p.
  const Case cases[] = {
      {"", "127.0.0.1", p},
      {R"("ip": "", "port": 0,)", "127.0.0.1", p},
      {R"("ip": null, "port": 0.0,)", "127.0.0.1", p},
      {R"("ip": false, "port": -0,)", "127.0.0.1", p},
      {R"("ip": [], "port": false,)", "127.0.0.1", p},
      {R"("ip": {}, "port": null,)", "127.0.0.1", p},
      {R"("port": "",)", "127.0.0.1", p},
      {R"("port": [],)", "127.0.0.1", p},
      {R"("port": {},)", "127.0.0.1", p},
      {R"("ip": "localhost",)", "localhost", p},
      {R"("port": " )" + ps + R"( ",)", "127.0.0.1", p},
      {R"("port": "+)" + ps + R"(",)", "127.0.0.1", p},
      {R"("port": ")" + ps.substr(0, 1) + "_" + ps.substr(1) + R"(",)", "127.0.0.1", p},
      {R"("port": )" + ps + ".9,", "127.0.0.1", p},
      {R"("port": )" + ps + "e0,", "127.0.0.1", p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // Each case's members are followed by "zpl": "^XA". Every case is probed and then printed, so
    // it adds two connections.
    const std::string body = "{" + c.members + R"( "zpl": "^XA"})";
    expect_agent_response(post(agent.port(), "/probe", body), OK_200, "application/json",
                          probe_ok(c.ip, c.port));
    expect_agent_response(post(agent.port(), "/print", body), OK_200, "text/plain", "sent");
  }
  // No body at all: the probe tests the default printer, the print has no job.
  expect_agent_response(send_request(agent.port(), "POST /probe HTTP/1.0\r\n\r\n"), OK_200,
                        "application/json", probe_ok("127.0.0.1", p));
  // A bodiless print still finds the default address and port, so the missing job text is what it
  // reports.
  expect_agent_response(send_request(agent.port(), "POST /print HTTP/1.0\r\n\r\n"), BAD_400,
                        "text/plain", "missing zpl");
  // White space alone is a present address, and it trims to nothing.
  expect_agent_response(post(agent.port(), "/print", R"({"ip": " ", "zpl": "^XA"})"), BAD_400,
                        "text/plain", MISSING_IP);
  // A present but blank ip does not fall back to default_ip. It trims to nothing and is reported
  // missing on both routes.
  expect_agent_response(post(agent.port(), "/probe", R"({"ip": " "})"), GATEWAY_502,
                        "application/json", PROBE_MISSING_IP);
  // Fifteen cases at two connections each, plus the bodiless probe, make 31 connections.
  ASSERT_TRUE(printer.wait_closed(2 * std::size(cases) + 1));
  for (const auto& connection : printer.connections()) {
    EXPECT_TRUE(connection.bytes == "" || connection.bytes == "^XA") << connection.bytes;
  }
  expect_no_failure_report(agent);
}

// With default_port 9101 configured, an unreadable port still selects 9100. Strings that are not
// plain integers, arrays, objects, NaN, ±Infinity and 1e400 all do. true reads as 1, the padded
// string " 9101 " reads as 9101, and none of these is answered "invalid port".
TEST(Target, UnreadablePortSelects9100EvenWithADefaultPort) {
  Agent agent;
  agent.write_exe_config(R"({"default_ip": "127.0.0.1", "default_port": 9101})");
  ASSERT_TRUE(agent.start());
  struct Case {
    std::string port_json;
    long long port;
  };
  const Case cases[] = {
      {R"("abc")", 9100},  {R"(" ")", 9100},      {R"("42.0")", 9100},   {R"("1e3")", 9100},
      {R"("0x10")", 9100}, {"[1]", 9100},         {R"({"a": 1})", 9100}, {"NaN", 9100},
      {"Infinity", 9100},  {"-Infinity", 9100},   {"1e400", 9100},       {"true", 1},
      {"9100.9", 9100},    {R"(" 9101 ")", 9101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port_json);
    // The body names no ip, so the probe uses default_ip. Only the port it reports is checked, not
    // whether a printer answered.
    const Reply reply = post(agent.port(), "/probe", R"({"port": )" + c.port_json + "}");
    ASSERT_TRUE(reply.has_head) << reply.raw;
    EXPECT_EQ(probe_port(reply.body), c.port) << reply.body;
    EXPECT_EQ(reply.body.find("invalid port"), std::string::npos) << reply.body;
  }
  // Without defaults the port falls back to 9100 too.
  agent.write_exe_config("{}");
  // Once the config names no default_port, an absent port becomes 9100.
  const Reply reply = post(agent.port(), "/probe", R"({"ip": "127.0.0.1"})");
  EXPECT_EQ(probe_port(reply.body), 9100) << reply.body;
  expect_no_failure_report(agent);
}

// The config is read on every POST. Job "one" follows the first default and "two" the second. With
// only default_port left, "three" has no address and answers missing ip.
TEST(Target, DefaultsAreReadAfreshForEveryPost) {
  FakePrinter first;
  FakePrinter second;
  Agent agent;
  agent.write_exe_config(R"({"default_ip": "127.0.0.1", "default_port": )" +
                         std::to_string(first.port()) + "}");
  ASSERT_TRUE(agent.start());
  expect_agent_response(post(agent.port(), "/print", R"({"zpl": "one"})"), OK_200, "text/plain",
                        "sent");
  agent.write_exe_config(R"({"default_ip": "127.0.0.1", "default_port": )" +
                         std::to_string(second.port()) + "}");
  expect_agent_response(post(agent.port(), "/print", R"({"zpl": "two"})"), OK_200, "text/plain",
                        "sent");
  agent.write_exe_config(R"({"default_port": )" + std::to_string(second.port()) + "}");
  expect_agent_response(post(agent.port(), "/print", R"({"zpl": "three"})"), BAD_400, "text/plain",
                        MISSING_IP);
  ASSERT_TRUE(first.wait_closed(1));
  ASSERT_TRUE(second.wait_closed(1));
  EXPECT_EQ(first.connections().size(), 1u);
  EXPECT_EQ(first.connections()[0].bytes, "one");
  EXPECT_EQ(second.connections().size(), 1u);
  EXPECT_EQ(second.connections()[0].bytes, "two");
  expect_no_failure_report(agent);
}

// ---------------------------------------------------------------------------

TEST(Body, ContentLengthForms) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string body = job(printer.port(), R"("^XA")");
  const std::string n = std::to_string(body.size());
  struct Case {
    std::string length_lines;
    bool printed;  // else: read as an empty body, which has no address
  };
  // These forms are accepted: any header-name case, no space after the colon, a leading +,
  // surrounding spaces and an inner underscore. A second, shorter length line still lets the full
  // body be read. A length about ten times too large is capped and reads what arrived. A blank,
  // zero or negative length, no length at all, or chunked encoding all read an empty body.
  const Case cases[] = {
      {"Content-Length: " + n, true},
      {"content-length: " + n, true},
      {"CONTENT-LENGTH:" + n, true},
      {"Content-Length: +" + n, true},
      {"Content-Length:  " + n + "  ", true},
      {"Content-Length: " + n.substr(0, 1) + "_" + n.substr(1), true},
      {"Content-Length: " + n + "\r\nContent-Length: 3", true},
      {"Content-Length: " + std::to_string(body.size() + 100000) + "0", true},  // capped
      {"Content-Length:", false},
      {"Content-Length:   ", false},
      {"Content-Length: 0", false},
      {"Content-Length: -5", false},
      {"Content-Length: -" + n, false},
      {"X-Other: 1", false},
      {"Transfer-Encoding: chunked", false},
  };
  std::size_t printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length_lines);
    // The client ends its side: a length beyond the body reads what came.
    const Reply reply = send_request(agent.port(), post_with_length("/print", c.length_lines, body),
                                     SendOptions{.shutdown_write = true});
    if (c.printed) {
      expect_agent_response(reply, OK_200, "text/plain", "sent");
      ++printed;
    } else {
      expect_agent_response(reply, BAD_400, "text/plain", MISSING_IP);
    }
  }
  ASSERT_TRUE(printer.wait_closed(printed));
  EXPECT_EQ(printer.connections().size(), printed);
  for (const auto& connection : printer.connections()) EXPECT_EQ(connection.bytes, "^XA");
  expect_no_failure_report(agent);
}

TEST(Body, LengthLongerThanWhatArrives) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string body = job(printer.port(), R"("^XA^FDpartial^XZ")");
  // 100000 bytes are announced in each request below. A complete JSON object that is shorter
  // prints, no bytes at all read as an empty body, and a cut-off object is invalid JSON.
  Reply reply =
      send_request(agent.port(), post_with_length("/print", "Content-Length: 100000", body),
                   SendOptions{.shutdown_write = true});
  expect_agent_response(reply, OK_200, "text/plain", "sent");
  reply = send_request(agent.port(), post_with_length("/print", "Content-Length: 100000", ""),
                       SendOptions{.shutdown_write = true});
  expect_agent_response(reply, BAD_400, "text/plain", MISSING_IP);
  reply = send_request(agent.port(), post_with_length("/print", "Content-Length: 100000", "{\"ip"),
                       SendOptions{.shutdown_write = true});
  expect_invalid_json(reply);
  ASSERT_TRUE(printer.wait_closed(1));
  EXPECT_EQ(printer.connections()[0].bytes, "^XA^FDpartial^XZ");
  expect_no_failure_report(agent);
}

TEST(Body, UnreadableContentLengthOnEveryPath) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // A length that is not a plain integer is refused as invalid JSON on every path, including an
  // unknown one. The length is therefore judged before routing.
  const std::string lengths[] = {"12.5", "abc", "0x10", "1e3", "1 2", "--1"};
  const std::string paths[] = {"/print", "/probe", "/elsewhere"};
  for (const auto& length : lengths) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path + " Content-Length: " + length);
      expect_invalid_json(
          send_request(agent.port(), post_with_length(path, "Content-Length: " + length, "{}")));
    }
  }
  expect_no_failure_report(agent);
}

TEST(Body, CapOf524288Bytes) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  // head ends with "zpl": "}. Dropping the final brace leaves the text open right after the
  // string's opening quote.
  const std::string head = job(printer.port(), "\"");
  const std::string head_part = head.substr(0, head.size() - 1);  // without the closing brace
  // {"ip": ..., "zpl": "ZZZ...Z"   } padded with spaces inside the object.
  const std::string zpl(400000, 'Z');
  const std::string open = head_part + zpl + "\"";
  ASSERT_LT(open.size() + 1, MAX_BODY);
  // Space padding inside the object puts the closing brace on byte 524288, the last byte within
  // the cap.
  const std::string exact = open + std::string(MAX_BODY - open.size() - 1, ' ') + "}";
  ASSERT_EQ(exact.size(), MAX_BODY);
  expect_agent_response(post(agent.port(), "/print", exact), OK_200, "text/plain", "sent");
  ASSERT_TRUE(printer.wait_closed(1));
  // EXPECT_TRUE keeps a failure message to the byte count instead of printing 400000 characters.
  EXPECT_TRUE(printer.connections()[0].bytes == zpl)
      << "printer got " << printer.connections()[0].bytes.size() << " bytes";

  // One byte more: the closing brace lies past the cap.
  const std::string over = open + std::string(MAX_BODY - open.size(), ' ') + "}";
  ASSERT_EQ(over.size(), MAX_BODY + 1);
  // The extra space pushes the brace to byte 524289. The body read stops before it, and the
  // truncated text is invalid JSON.
  expect_invalid_json(post(agent.port(), "/print", over));
  // A larger length announced with the same bytes: still only the cap is read.
  expect_invalid_json(send_request(agent.port(),
                                   post_with_length("/print", "Content-Length: 10000000", over),
                                   SendOptions{.shutdown_write = true}));
  EXPECT_EQ(printer.connections().size(), 1u);
  expect_no_failure_report(agent);
}

TEST(Body, InvalidJsonOnEveryPath) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The bodies are white space only, a byte-order mark, raw tab or newline inside a string,
  // unterminated or doubled values, trailing text, single quotes, a trailing comma, a number with
  // a leading 0, a 4301-digit integer, 100000 open brackets and a lone stray byte. A 4300-digit
  // integer is still accepted, as the large-integer test below shows.
  const std::string bodies[] = {
      " ",
      "\r\n",
      "\xEF\xBB\xBF{}",
      "{\"zpl\": \"a\tb\"}",
      "{\"zpl\": \"a\nb\"}",
      "{\"ip\": \"127.0.0.1\"",
      "{} {}",
      "{}x",
      "{'ip': 'x'}",
      "{\"ip\": \"127.0.0.1\",}",
      "{\"port\": 0" + std::string(4300, '1') + "}",
      "{\"port\": " + std::string(4301, '1') + "}",
      std::string(100000, '['),
      "\xFF",
  };
  const std::string paths[] = {"/print", "/probe", "/elsewhere"};
  for (const auto& body : bodies) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path + " " + body.substr(0, 40));
      expect_invalid_json(post(agent.port(), path, body));
    }
  }
  expect_no_failure_report(agent);
}

// Valid JSON that is not an object is refused like unreadable JSON.
TEST(Body, JsonThatIsNotAnObjectOnEveryPath) {
  Agent agent;
  // A default address and port are configured, so a refusal cannot come from a missing target. It
  // must come from the body not being an object.
  agent.write_exe_config(R"({"default_ip": "127.0.0.1", "default_port": 1})");
  ASSERT_TRUE(agent.start());
  const std::string bodies[] = {
      "[]", R"(["127.0.0.1"])", R"("text")", "42", "0", "true", "false", "null", " [1] "};
  const std::string paths[] = {"/print", "/probe", "/elsewhere"};
  for (const auto& body : bodies) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path + " " + body);
      expect_invalid_json(post(agent.port(), path, body));
    }
  }
  expect_no_failure_report(agent);
}

// 4300 digits still parse as an integer. The answer therefore comes from the port range check, not
// the parser.
TEST(Body, LargeIntegersAreReadExactly) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // 4300 digits is still an integer (and so a port far out of range).
  const std::string body = R"({"ip": "127.0.0.1", "port": )" + std::string(4300, '9') + "}";
  expect_agent_response(post(agent.port(), "/probe", body), GATEWAY_502, "application/json",
                        PROBE_INVALID_PORT);
  expect_no_failure_report(agent);
}

// ---------------------------------------------------------------------------

TEST(Path, PostRouting) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string body = job(printer.port(), R"("^XA")");
  struct Case {
    const char* target;
    const char* route;  // "print", "probe" or "none"
  };
  // Trailing slashes and a leading double slash still route. Queries, fragments, other letter
  // case, percent-escapes and extra segments do not, and answer 404.
  const Case cases[] = {
      {"/print", "print"},  {"/print/", "print"}, {"/print//", "print"},  {"//print", "print"},
      {"/probe", "probe"},  {"/probe/", "probe"}, {"/print?x=1", "none"}, {"/print/?x=1", "none"},
      {"/PRINT", "none"},   {"/Probe", "none"},   {"/health", "none"},    {"/", "none"},
      {"/print/x", "none"}, {"/%70rint", "none"}, {"/print#x", "none"},
  };
  std::size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Every target receives the same valid job, so only the routing decides the answer.
    const Reply reply = post(agent.port(), c.target, body);
    const std::string route = c.route;
    if (route == "print") {
      expect_agent_response(reply, OK_200, "text/plain", "sent");
      ++connections;
    } else if (route == "probe") {
      expect_agent_response(reply, OK_200, "application/json",
                            probe_ok("127.0.0.1", printer.port()));
      ++connections;
    } else {
      expect_agent_response(reply, NOT_FOUND_404, "text/plain", "not found");
      // The body is parsed before routing.
      expect_invalid_json(post(agent.port(), c.target, "{"));
    }
  }
  // Each request routed to print or probe opened exactly one connection, and the ones answered 404
  // opened none.
  ASSERT_TRUE(printer.wait_closed(connections));
  EXPECT_EQ(printer.connections().size(), connections);
  expect_no_failure_report(agent);
}

}  // namespace
}  // namespace bb
