// The administrator's policy file against the real agent: origins refused
// before the body on every route, printers refused before anything is
// connected (fake printers on 127.0.0.1 and 127.0.0.2), a malformed file
// failing closed, and an edit taking effect with the next request.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fixture.h"
#include "policy_requests.h"

namespace bb {
namespace {

// Status lines are compared as whole strings, so the reason phrase and the HTTP/1.0 version the
// agent answers with must match exactly.
const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string NO_CONTENT_204 = "HTTP/1.0 204 No Content";
const std::string FORBIDDEN_403 = "HTTP/1.0 403 Forbidden";
const std::string NOT_FOUND_404 = "HTTP/1.0 404 Not Found";
const std::string BAD_400 = "HTTP/1.0 400 Bad Request";
const std::string GATEWAY_502 = "HTTP/1.0 502 Bad Gateway";

// /print and the refusals on other routes answer in plain text, while /probe answers in JSON,
// including when it refuses.
const std::string TEXT = "text/plain";
const std::string JSON = "application/json";

// Every job here prints the label "policy". A connection that carries ^XA^FDpolicy^FS^XZ therefore
// came from /print, and an empty one came from /probe.
std::string job(std::string_view ip, int port) { return print_job(ip, port, "policy"); }

// print and probe send the same address and port to the two routes, so each policy decision can be
// checked on both.
Reply print(const Agent& agent, std::string_view ip, int port) {
  return post(agent.port(), "/print", job(ip, port));
}

Reply probe(const Agent& agent, std::string_view ip, int port) {
  return post(agent.port(), "/probe", target(ip, port));
}

TEST(Policy, OnlyAllowedPrintersAreConnected) {
  FakePrinter allowed;
  FakePrinter other(FakePrinter::Options{.address = "127.0.0.2"});
  Agent agent;
  write_policy(agent,
               R"({"allowed_printers": ["127.0.0.1:)" + std::to_string(allowed.port()) + R"("]})");
  ASSERT_TRUE(agent.start());

  // A refused print answers in text. A refused probe answers in JSON and still echoes the ip and
  // port it was asked about.
  expect_agent_response(print(agent, "127.0.0.2", other.port()), FORBIDDEN_403, TEXT,
                        "printer not allowed");
  expect_agent_response(probe(agent, "127.0.0.2", other.port()), FORBIDDEN_403, JSON,
                        probe_not_allowed("127.0.0.2", other.port()));
  // The allowed print goes first and the probe second, so connection 0 holds the job bytes and
  // connection 1 is the probe's empty connection.
  expect_agent_response(print(agent, "127.0.0.1", allowed.port()), OK_200, TEXT, "sent");
  expect_agent_response(probe(agent, "127.0.0.1", allowed.port()), OK_200, JSON,
                        probe_ok("127.0.0.1", allowed.port()));
  // Both connections to the allowed printer must be closed before their bytes are read. Otherwise
  // the job might not have fully arrived.
  ASSERT_TRUE(allowed.wait_closed(2));
  EXPECT_EQ(allowed.connections()[0].bytes, "^XA^FDpolicy^FS^XZ");
  EXPECT_EQ(allowed.connections()[1].bytes, "");
  // An empty list for the other printer shows that the refusal happened before any connect was
  // attempted.
  EXPECT_TRUE(other.connections().empty()) << "a refused printer was connected";
  expect_no_failure_report(agent);
}

// The two fake printers live across all cases, while each case starts a fresh agent with its own
// policy. The expected connection counts therefore accumulate from case to case.
TEST(Policy, RangesPortsAndNamesAreMatchedOnTheResolvedAddress) {
  FakePrinter first;
  FakePrinter second(FakePrinter::Options{.address = "127.0.0.2"});
  struct Case {
    std::string policy;
    std::string ip;
    const FakePrinter* printer;
    bool allowed;
  };
  const std::string port_entry = "127.0.0.1:" + std::to_string(first.port());
  // An entry without a port allows the raw port 9100 only, on which no
  // fake printer listens: each one here names the fake printer's port.
  const auto entries = [](std::string_view entry, const FakePrinter& printer) {
    return R"({"allowed_printers": [")" + std::string(entry) + ":" +
           std::to_string(printer.port()) + R"("]})";
  };
  const Case cases[] = {
      {entries("127.0.0.0/30", second), "127.0.0.2", &second, true},
      {entries("127.0.0.0/31", second), "127.0.0.2", &second, false},
      {entries("127.0.0.2/32", second), "127.0.0.2", &second, true},
      {entries("127.0.0.0/8", first), "127.0.0.1", &first, true},
      {R"({"allowed_printers": [")" + port_entry + R"("]})", "127.0.0.1", &first, true},
      {R"({"allowed_printers": [")" + port_entry + R"("]})", "127.0.0.2", &second, false},
      {R"({"allowed_printers": ["127.0.0.1:1"]})", "127.0.0.1", &first, false},
      {entries("127.0.0.1", first), "localhost", &first, true},
      {entries("127.0.0.2", first), "localhost", &first, false},
      {entries("[::1]", first), "127.0.0.1", &first, false},
      {R"({"allowed_printers": ["127.0.0.1"]})", "127.0.0.1", &first, false},
      {R"({"allowed_printers": ["127.0.0.0/8"]})", "127.0.0.2", &second, false},
      {R"({"allowed_printers": ["::1"]})", "127.0.0.1", &first, false},
      {R"({"allowed_printers": []})", "127.0.0.1", &first, false},
      {R"({"allowed_origins": []})", "127.0.0.2", &second, true},
      {R"({})", "127.0.0.2", &second, true},
  };
  // These running totals count only the allowed cases. They are the exact number of connections
  // each printer should have seen so far.
  std::size_t first_jobs = 0;
  std::size_t second_jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy + " " + c.ip);
    Agent agent;
    write_policy(agent, c.policy);
    ASSERT_TRUE(agent.start());
    const int port = c.printer->port();
    // An allowed case prints once and bumps its printer's total. A refused case tries both print
    // and probe, and neither may connect.
    if (c.allowed) {
      expect_agent_response(print(agent, c.ip, port), OK_200, TEXT, "sent");
      (c.printer == &first ? first_jobs : second_jobs) += 1;
    } else {
      expect_agent_response(print(agent, c.ip, port), FORBIDDEN_403, TEXT, "printer not allowed");
      expect_agent_response(probe(agent, c.ip, port), FORBIDDEN_403, JSON,
                            probe_not_allowed(c.ip, port));
    }
    expect_no_failure_report(agent);
    // With unchanged totals after a refused case, these waits and the size checks below catch any
    // connection the refusal let through.
    EXPECT_TRUE(first.wait_closed(first_jobs));
    EXPECT_TRUE(second.wait_closed(second_jobs));
    EXPECT_EQ(first.connections().size(), first_jobs);
    EXPECT_EQ(second.connections().size(), second_jobs);
  }
}

// The empty allow-list refuses every printer. The request's own checks still answer first: missing
// ip, then invalid port, then missing zpl, then unreadable JSON. Only the last, well-formed job
// reaches the printer check and gets 403.
TEST(Policy, TodaysChecksComeFirst) {
  Agent agent;
  write_policy(agent, R"({"allowed_printers": []})");
  ASSERT_TRUE(agent.start());
  const int port = 9100;
  expect_agent_response(post(agent.port(), "/print", R"({"zpl": "^XA^XZ"})"), BAD_400, TEXT,
                        "missing ip (set in Halvora or zpl_agent_config.json)");
  expect_agent_response(post(agent.port(), "/print", R"({"ip": "127.0.0.1", "port": 0.5})"),
                        BAD_400, TEXT, "invalid port");
  expect_agent_response(post(agent.port(), "/print", target("127.0.0.1", port)), BAD_400, TEXT,
                        "missing zpl");
  // The expected text is the agent's own answer for the same bytes on an unknown route. This
  // avoids spelling out the parser message, and it shows that parsing precedes both routing and
  // the policy.
  expect_agent_response(post(agent.port(), "/print", "[1"), BAD_400, TEXT,
                        post(agent.port(), "/nowhere", "[1").body);
  // /probe's own input errors answer 502 in JSON, not 403, even though the policy would refuse the
  // printer.
  expect_agent_response(post(agent.port(), "/probe", "{}"), GATEWAY_502, JSON,
                        R"({"ok": false, "error": "missing ip"})");
  expect_agent_response(post(agent.port(), "/probe", R"({"ip": "127.0.0.1", "port": 65536})"),
                        GATEWAY_502, JSON, R"({"ok": false, "error": "invalid port"})");
  // Port 9100 is refused by the policy here, so no connect to it is attempted.
  expect_agent_response(print(agent, "127.0.0.1", port), FORBIDDEN_403, TEXT,
                        "printer not allowed");
  expect_no_failure_report(agent);
}

// Every route, with each kind of Origin: refused ones get 403 before the
// body is read (the request announces a body it never sends, so a route
// that waited for it would not answer within the test's time limit).
TEST(Policy, OriginsAreCheckedOnEveryRouteButOptions) {
  // One printer serves every allowed origin. jobs counts both the print and the probe connection
  // of each allowed row.
  FakePrinter printer;
  Agent agent;
  // The rows below show the matching rules. Scheme and host compare case-insensitively, and an
  // explicit :443 equals https without a port. Any other scheme or port differs. A request with no
  // Origin passes, while a literal "null" or an empty Origin header is refused.
  write_policy(agent,
               R"({"allowed_origins": ["https://wms.example.com", "http://127.0.0.1:8000"]})");
  ASSERT_TRUE(agent.start());

  struct Origin {
    std::optional<std::string> header;
    bool allowed;
  };
  const Origin origins[] = {
      {"https://wms.example.com", true},
      {"HTTPS://WMS.Example.COM", true},
      {"https://wms.example.com:443", true},
      {"http://127.0.0.1:8000", true},
      {std::nullopt, true},
      {"https://evil.example", false},
      {"http://wms.example.com", false},
      {"https://wms.example.com:8443", false},
      {"http://127.0.0.1:8001", false},
      {"null", false},
      {"", false},
  };
  std::size_t jobs = 0;
  for (const Origin& origin : origins) {
    SCOPED_TRACE(origin.header.value_or("(no Origin)"));
    // send builds each request with this row's Origin header, or with none when the row's header
    // is nullopt.
    const auto send = [&](std::string_view method, std::string_view path, std::string_view body) {
      return send_request(agent.port(), request(method, path, origin.header, body));
    };
    // Preflights are never refused.
    expect_agent_response(send("OPTIONS", "/print", {}), NO_CONTENT_204, TEXT, "");
    if (!origin.allowed) {
      // These raw requests announce 100 body bytes but send only "{". A 403 arriving within the
      // 10-second timeout shows that the origin is checked before the body is read.
      const std::string unsent =
          "POST /print HTTP/1.0\r\nOrigin: " + *origin.header + "\r\nContent-Length: 100\r\n\r\n{";
      const std::string unsent_probe =
          "POST /probe HTTP/1.0\r\nOrigin: " + *origin.header + "\r\nContent-Length: 100\r\n\r\n{";
      // Even with a refused origin, /probe keeps its JSON form for the refusal, while every other
      // route answers in text.
      expect_agent_response(send_request(agent.port(), unsent, {.timeout = 10s}), FORBIDDEN_403,
                            TEXT, "origin not allowed");
      expect_agent_response(send_request(agent.port(), unsent_probe, {.timeout = 10s}),
                            FORBIDDEN_403, JSON, PROBE_ORIGIN_NOT_ALLOWED);
      expect_agent_response(send("POST", "/other", "{}"), FORBIDDEN_403, TEXT,
                            "origin not allowed");
      expect_agent_response(send("GET", "/health", {}), FORBIDDEN_403, TEXT, "origin not allowed");
      expect_agent_response(send("GET", "/", {}), FORBIDDEN_403, TEXT, "origin not allowed");
      expect_agent_response(send("GET", "/other", {}), FORBIDDEN_403, TEXT, "origin not allowed");
      // HEAD refusals keep the 403 status but carry an empty body.
      expect_agent_response(send("HEAD", "/health", {}), FORBIDDEN_403, TEXT, "");
      expect_agent_response(send("HEAD", "/other", {}), FORBIDDEN_403, TEXT, "");
      // Refused rows skip the checks below and add no connections to jobs.
      continue;
    }
    // An allowed origin reaches the printer through both routes, and each route opens one
    // connection.
    expect_agent_response(send("POST", "/print", job("127.0.0.1", printer.port())), OK_200, TEXT,
                          "sent");
    ++jobs;
    expect_agent_response(send("POST", "/probe", target("127.0.0.1", printer.port())), OK_200, JSON,
                          probe_ok("127.0.0.1", printer.port()));
    ++jobs;
    // For allowed origins, unknown routes fall through to 404. The same routes answer 403 for
    // refused origins.
    expect_agent_response(send("POST", "/other", "{}"), NOT_FOUND_404, TEXT, "not found");
    expect_agent_response(send("GET", "/health", {}), OK_200, JSON,
                          health_body("127.0.0.1", agent.port()));
    expect_agent_response(send("GET", "/other", {}), NOT_FOUND_404, TEXT, "not found");
    // Only the status and the empty body of HEAD /health are compared, not its Content-Type.
    const Reply head_health = send("HEAD", "/health", {});
    EXPECT_EQ(head_health.status_line, OK_200);
    EXPECT_EQ(head_health.body, "");
    expect_standard_error(send("HEAD", "/other", {}), 404, true);
  }
  // Five rows are allowed and each opens two connections, so the printer must have seen ten.
  ASSERT_TRUE(printer.wait_closed(jobs));
  EXPECT_EQ(printer.connections().size(), jobs);
  // Requests that the HTTP facility rejects itself stay as they are.
  expect_standard_error(
      send_request(agent.port(), request("PUT", "/print", "https://evil.example")), 501);
  expect_no_failure_report(agent);
}

// Each malformed file is tested with a fresh agent. Print, probe and the other origin-bearing
// routes answer 403 "policy unreadable", while OPTIONS stays 204 and an Origin-less GET /health
// stays 200.
TEST(Policy, MalformedFileFailsClosed) {
  FakePrinter printer;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", R"({"allowed_printers": ["127.0.0.1"])"},
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8", "{\"allowed_origins\": [\"https://a\xFF\"]}"},
      {"not an object", R"(["127.0.0.1"])"},
      {"member not a list", R"({"allowed_printers": "127.0.0.1"})"},
      {"entry not a string", R"({"allowed_printers": [2130706433]})"},
      {"host name entry", R"({"allowed_printers": ["localhost"]})"},
      {"origin with a path", R"({"allowed_origins": ["https://wms.example.com/"]})"},
      {"origin null", R"({"allowed_origins": ["null"]})"},
      {"misspelt member", R"({"allowed_printer": ["127.0.0.1"]})"},
      // Were the last one to win, each of these would let the job through.
      {"member given twice",
       R"({"allowed_printers": ["127.0.0.2:1"], "allowed_printers": ["0.0.0.0/0:)" +
           std::to_string(printer.port()) + R"("]})"},
      {"member given twice, the first one invalid",
       R"({"allowed_printers": ["nonsense"], "allowed_printers": ["0.0.0.0/0:)" +
           std::to_string(printer.port()) + R"("]})"},
      {"member given twice, both valid",
       R"({"allowed_origins": [], "allowed_origins": ["https://wms.example.com"]})"},
      {"one byte more than 65536",
       R"({"allowed_origins": ["https://wms.example.com"]})" + std::string(65537 - 48, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    write_policy(agent, c.bytes);
    ASSERT_TRUE(agent.start());
    // This is the origin a valid file would most plausibly list, so a refusal with it cannot come
    // from origin matching.
    const std::optional<std::string> page = "https://wms.example.com";
    const auto send = [&](std::string_view method, std::string_view path,
                          const std::optional<std::string>& origin, std::string_view body) {
      return send_request(agent.port(), request(method, path, origin, body));
    };
    // Both with the page origin and without any Origin, print and probe are refused. An unreadable
    // policy blocks printers no matter who asks.
    for (const std::optional<std::string>& origin : {page, std::optional<std::string>()}) {
      SCOPED_TRACE(origin.value_or("(no Origin)"));
      expect_agent_response(send("POST", "/print", origin, job("127.0.0.1", printer.port())),
                            FORBIDDEN_403, TEXT, "policy unreadable");
      expect_agent_response(send("POST", "/probe", origin, target("127.0.0.1", printer.port())),
                            FORBIDDEN_403, JSON, PROBE_POLICY_UNREADABLE);
      expect_agent_response(send("OPTIONS", "/print", origin, {}), NO_CONTENT_204, TEXT, "");
    }
    // The other routes are tried only with an Origin. Without one, /health is expected to be
    // served, as checked below.
    expect_agent_response(send("GET", "/health", page, {}), FORBIDDEN_403, TEXT,
                          "policy unreadable");
    expect_agent_response(send("GET", "/other", page, {}), FORBIDDEN_403, TEXT,
                          "policy unreadable");
    expect_agent_response(send("POST", "/other", page, "{}"), FORBIDDEN_403, TEXT,
                          "policy unreadable");
    expect_agent_response(send("HEAD", "/health", page, {}), FORBIDDEN_403, TEXT, "");
    // A local program's health check reaches no printer and carries no
    // origin: nothing that a policy could refuse, so it is served.
    expect_agent_response(get(agent.port(), "/health"), OK_200, JSON,
                          health_body("127.0.0.1", agent.port()));
    expect_no_failure_report(agent);
  }
  // Across every malformed file, the printer must never have been connected.
  EXPECT_TRUE(printer.connections().empty()) << "a request went through a broken policy";
}

// A directory at the policy path counts as unreadable, not as absent. It must refuse rather than
// fall back to no policy.
TEST(Policy, SomethingAtThePathThatIsNoFileFailsClosed) {
  Agent agent;
  std::filesystem::create_directories(agent.machine_dir() / "zpl_agent_policy.json");
  ASSERT_TRUE(agent.start());
  expect_agent_response(print(agent, "127.0.0.1", 9100), FORBIDDEN_403, TEXT, "policy unreadable");
  expect_no_failure_report(agent);
}

// The empty allow-list placed beside the executable would refuse every printer. The job still goes
// through, so only the copy in machine_dir is read.
TEST(Policy, BesideTheExecutableItCountsForNothing) {
  FakePrinter printer;
  Agent agent;
  write_file(agent.exe_dir() / "zpl_agent_policy.json", R"({"allowed_printers": []})");
  ASSERT_TRUE(agent.start());
  expect_agent_response(print(agent, "127.0.0.1", printer.port()), OK_200, TEXT, "sent");
  expect_no_failure_report(agent);
}

TEST(Policy, AnEditTakesEffectWithTheNextRequest) {
  FakePrinter printer;
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string evil = "https://evil.example";
  const auto health_from = [&](const std::string& origin) {
    return send_request(agent.port(), request("GET", "/health", origin));
  };
  expect_agent_response(print(agent, "127.0.0.1", printer.port()), OK_200, TEXT, "sent");
  EXPECT_EQ(health_from(evil).status_line, OK_200);

  const std::string printer_port = std::to_string(printer.port());
  write_policy(agent, R"({"allowed_printers": ["127.0.0.2:)" + printer_port +
                          R"("], "allowed_origins": []})");
  expect_agent_response(print(agent, "127.0.0.1", printer.port()), FORBIDDEN_403, TEXT,
                        "printer not allowed");
  EXPECT_EQ(health_from(evil).status_line, FORBIDDEN_403);

  write_policy(agent, R"({"allowed_printers": ["127.0.0.1:)" + printer_port +
                          R"("], "allowed_origins": [")" + evil + R"("]})");
  expect_agent_response(print(agent, "127.0.0.1", printer.port()), OK_200, TEXT, "sent");
  EXPECT_EQ(health_from(evil).status_line, OK_200);

  write_policy(agent, "{");
  expect_agent_response(print(agent, "127.0.0.1", printer.port()), FORBIDDEN_403, TEXT,
                        "policy unreadable");

  // Removing the file lifts every restriction. Jobs at steps one, three and five give the three
  // connections awaited below.
  std::filesystem::remove(agent.machine_dir() / "zpl_agent_policy.json");
  expect_agent_response(print(agent, "127.0.0.1", printer.port()), OK_200, TEXT, "sent");
  ASSERT_TRUE(printer.wait_closed(3));
  EXPECT_EQ(printer.connections().size(), 3u);
  expect_no_failure_report(agent);
}

}  // namespace
}  // namespace bb
