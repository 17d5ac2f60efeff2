// Start-up, console lines, response layout and the status routes of the
// running agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace bb {
namespace {

std::string banner(std::string_view host, int port) {
  return "Halvora ZPL print agent v" + std::string(ZPL_AGENT_VERSION) + " listening on http://" +
         std::string(host) + ":" + std::to_string(port);
}

// Ends the agent and checks that its console holds exactly `lines` and no
// failure report.
void expect_console(Agent& agent, const std::vector<std::string>& lines) {
  // The agent is stopped before its output is read, so the console text is final when it is
  // compared.
  agent.stop();
  EXPECT_EQ(agent.out_lines(), lines);
  // Under Wine only the split lines are compared. Elsewhere the raw output must also match byte
  // for byte, with each line ending in one "\n": {"a", "b"} must be exactly "a\nb\n".
  if (!under_wine()) {
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    EXPECT_EQ(agent.out(), joined);
  }
  // Any text on stderr, such as a start failure report, fails the test.
  EXPECT_EQ(agent.err(), "");
}

TEST(Spine, BannerIsTheOnlyLineWithoutDefaults) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const Reply reply = get(agent.port(), "/health");
  expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                        health_body("127.0.0.1", agent.port()));
  expect_console(agent, {banner("127.0.0.1", agent.port())});
}

TEST(Spine, BuiltInSettingsListenOn8787WithThe107ByteHealthBody) {
  // Only possible while nobody else holds the agent's usual port.
  if (!can_bind(8787)) GTEST_SKIP() << "127.0.0.1:8787 is in use on this machine";
  Agent agent;
  agent.set_env("ZPL_PORT", std::nullopt);
  agent.set_env("ZPL_HOST", std::nullopt);
  ASSERT_TRUE(agent.start());
  const Reply reply = get(8787, "/health");
  const std::string body =
      "{\"ok\": true, \"version\": \"1.1.3\", \"host\": \"127.0.0.1\", \"port\": 8787, "
      "\"default_ip\": \"\", \"default_port\": 9100}";
  // The size is asserted on the test's own literal, so an edit to the expected body that changes
  // its length shows up here and not only in the Content-Length check below.
  ASSERT_EQ(body.size(), 107u);
  expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json", body);
  // HEAD must announce the same 107 bytes that GET sends.
  const Reply head_reply = head(8787, "/health");
  EXPECT_EQ(head_reply.header("Content-Length"), "107");
  expect_console(agent, {banner("127.0.0.1", 8787)});
}

// The second console line names the default printer as the file gives it,
// unchecked; a blank or missing default_ip gives none.
TEST(Spine, DefaultPrinterLineFollowsTheBannerUnlessTheDefaultIpIsBlank) {
  // machine_wide picks which config file is written. line is the expected second console line;
  // nullopt means the banner stands alone.
  struct Case {
    bool machine_wide;
    std::string config;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {false, R"({"default_ip": " 10.0.0.5 ", "default_port": "0"})",
       "Default printer: 10.0.0.5:0"},
      {false, R"({"default_ip": "10.0.0.5", "default_port": -1})", "Default printer: 10.0.0.5:-1"},
      {true, R"({"default_ip": "printer.example", "default_port": 70000})",
       "Default printer: printer.example:70000"},
      {false, R"({"default_ip": "10.0.0.5"})", "Default printer: 10.0.0.5:9100"},
      // On the console UTF-8 shows as text and a backslash as itself.
      {false, R"({"default_ip": "drucker-b\u00fcro\\1"})",
       "Default printer: drucker-b\xC3\xBCro\\1:9100"},
      {false, R"({"default_ip": " \t ", "default_port": 9101})", std::nullopt},
      {false, R"({"default_port": 9101})", std::nullopt},
      {false, R"({"default_ip": ""})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Each case gets a fresh agent, so each config file is read on its own at start-up.
    Agent agent;
    if (c.machine_wide) {
      agent.write_machine_config(c.config);
    } else {
      agent.write_exe_config(c.config);
    }
    ASSERT_TRUE(agent.start());
    // Once a request is served, the start-up lines are all out.
    EXPECT_EQ(get(agent.port(), "/").status_line, "HTTP/1.0 200 OK");
    std::vector<std::string> lines = {banner("127.0.0.1", agent.port())};
    if (c.line) lines.push_back(*c.line);
    expect_console(agent, lines);
  }
}

TEST(Spine, FailedStartsReportWhatFailedAndWhere) {
  struct Case {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> port;  // nullopt: the free port preset
    std::string report;               // "{port}" stands for that port
  };
  // Read failures concern parsing the ZPL_PORT text; listen failures concern the host:port pair
  // once it has parsed.
  const std::string listen = "zpl_lan_print_server: cannot listen on ";
  const std::string read = "zpl_lan_print_server: cannot read ZPL_PORT ";
  // Anything that is not a plain decimal integer is rejected, and the text is quoted twice with
  // control characters escaped, so a line break shows as \x0a. Range is checked only when
  // listening, so 65536 and -1 parse and then fail under the listen prefix.
  const Case cases[] = {
      {"empty port", std::nullopt, "", read + "'': not an integer: ''"},
      {"fraction", std::nullopt, "8787.0", read + "'8787.0': not an integer: '8787.0'"},
      {"letters", std::nullopt, "abc", read + "'abc': not an integer: 'abc'"},
      {"hexadecimal", std::nullopt, "0x2253", read + "'0x2253': not an integer: '0x2253'"},
      {"line break", std::nullopt, "80\n80", read + "'80\\x0a80': not an integer: '80\\x0a80'"},
      {"above range", std::nullopt, "65536",
       listen + "127.0.0.1:65536: the port must be 0 to 65535"},
      {"negative", std::nullopt, "-1", listen + "127.0.0.1:-1: the port must be 0 to 65535"},
      {"IPv6 host", "::1", std::nullopt,
       listen + "::1:{port}: cannot resolve ::1 to an IPv4 address: "},
      // An empty label: the resolver refuses it without a query.
      {"unresolvable host", "nonexistent..invalid", std::nullopt,
       listen + "nonexistent..invalid:{port}: cannot resolve nonexistent..invalid to an IPv4 "
                "address: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    if (c.host) agent.set_env("ZPL_HOST", c.host);
    if (c.port) agent.set_env("ZPL_PORT", c.port);
    std::string report = c.report;
    // "{port}" is 6 characters, hence the replace length. Only the first occurrence is replaced,
    // which is enough because each report holds at most one.
    if (const auto at = report.find("{port}"); at != std::string::npos) {
      report.replace(at, 6, std::to_string(agent.port()));
    }
    // For the host cases the expected reports stop at ": ", before the resolver's own message.
    expect_start_report(agent.run_to_exit(), report);
  }
}

TEST(Spine, PortHeldByAnotherListenerEndsTheStart) {
  // Keeps a listener open on a loopback port for the whole test, so the agent's bind on that same
  // port fails; holder must outlive run_to_exit.
  Fd holder = listen_loopback(1);
  Agent agent;
  const std::string port = std::to_string(local_port(holder.get()));
  agent.set_env("ZPL_PORT", port);
  // The system's text: "Address already in use" on Linux.
  expect_start_report(agent.run_to_exit(),
                      "zpl_lan_print_server: cannot listen on 127.0.0.1:" + port + ": ");
}

TEST(Spine, PortTextIsReadAsAnInteger) {
  // Each form wraps the same digits differently: surrounding spaces, a plus sign, leading zeros,
  // an underscore after the first digit, and a tab and newline around them. Port 45123, for
  // example, becomes "4_5123". All forms must read as p, although "80\n80" above is rejected
  // because its break sits inside the digits.
  const int p = free_port();
  const std::string digits = std::to_string(p);
  const std::string forms[] = {" " + digits + " ", "+" + digits, "00" + digits,
                               digits.substr(0, 1) + "_" + digits.substr(1), "\t" + digits + "\n"};
  for (const auto& form : forms) {
    SCOPED_TRACE("ZPL_PORT='" + form + "'");
    Agent agent;
    agent.set_env("ZPL_PORT", form);
    ASSERT_TRUE(agent.start());
    // The body and banner show p itself, not the form as typed, so "00" plus the digits appears
    // without its zeros.
    EXPECT_EQ(get(p, "/health").body, health_body("127.0.0.1", p));
    expect_console(agent, {banner("127.0.0.1", p)});
  }
}

// Every interface: 127.0.0.2 reaches it as well, which an agent bound to
// 127.0.0.1 alone would refuse.
TEST(Spine, EmptyHostListensOnAllInterfaces) {
  Agent agent;
  agent.set_env("ZPL_HOST", "");
  ASSERT_TRUE(agent.start());
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(address);
    const Reply reply =
        send_request(agent.port(), "GET /health HTTP/1.0\r\n\r\n", SendOptions{.address = address});
    // The health body reports the host as configured, here empty, not the address the request
    // arrived on.
    expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                          health_body("", agent.port()));
  }
  expect_console(agent, {"Halvora ZPL print agent v1.1.3 listening on http://:" +
                         std::to_string(agent.port())});
}

TEST(Spine, HostNameIsShownAsGiven) {
  Agent agent;
  // The name is not resolved for display: the body and the banner carry "localhost" itself.
  agent.set_env("ZPL_HOST", "localhost");
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(get(agent.port(), "/health").body, health_body("localhost", agent.port()));
  expect_console(agent, {banner("localhost", agent.port())});
}

TEST(Spine, HeadOfHealthAnnouncesTheGetBodyLength) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string body = health_body("127.0.0.1", agent.port());
  const Reply reply = head(agent.port(), "/health");
  ASSERT_TRUE(reply.has_head) << reply.raw;
  EXPECT_TRUE(reply.ended);
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  // header_names is compared as a whole vector, so both the set of names and their order are
  // required.
  const std::vector<std::string> names =
      with_cors_names({"Server", "Date", "Content-Type", "Content-Length"});
  EXPECT_EQ(reply.header_names(), names);
  EXPECT_EQ(reply.header("Server"), "HalvoraPrintAgent/" ZPL_AGENT_VERSION);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  // HEAD announces the length a GET would send, while its body stays empty and the reply still
  // counts as ended.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_EQ(reply.body, "");
  expect_console(agent, {banner("127.0.0.1", agent.port())});
}

TEST(Spine, HeadElsewhereIsTheStandardNotFound) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  expect_standard_error(head(agent.port(), "/nope"), 404, true);
  // A sub-path of /health is not treated like /health and gets the same 404 as any unknown path.
  expect_standard_error(head(agent.port(), "/health/x"), 404, true);
  expect_console(agent, {banner("127.0.0.1", agent.port())});
}

TEST(Spine, OptionsAnswers204OnAnyTarget) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The three requests are an HTTP/1.0 path, an asterisk target under HTTP/1.1, and a CORS
  // preflight asking for private-network access. Each gets 204 with an empty text/plain body, and
  // the reply stays HTTP/1.0 even for 1.1 requests.
  const std::string requests[] = {
      "OPTIONS /anything HTTP/1.0\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
      "OPTIONS /print HTTP/1.1\r\nOrigin: https://app.example\r\n"
      "Access-Control-Request-Method: POST\r\n"
      "Access-Control-Request-Private-Network: true\r\n\r\n",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    expect_agent_response(send_request(agent.port(), request), "HTTP/1.0 204 No Content",
                          "text/plain", "");
  }
  expect_console(agent, {banner("127.0.0.1", agent.port())});
}

TEST(Spine, HealthRouteMatching) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string health = health_body("127.0.0.1", agent.port());
  struct Case {
    const char* target;
    bool health;
  };
  // With the part from "?" removed and leading and trailing slashes set aside, the path must be
  // empty or exactly "health". Different case, percent-encoding, "#", ";", a trailing dot, extra
  // segments and absolute-form URLs all give 404. "/?a=/health" matches only because its path is
  // the root.
  const Case cases[] = {
      {"/health", true},
      {"/health/", true},
      {"/health/?x=1", true},
      {"/health?x", true},
      {"/", true},
      {"///", true},
      {"//health", true},
      {"?x", true},
      {"/?a=/health", true},
      {"/HEALTH", false},
      {"/health/x", false},
      {"/%68ealth", false},
      {"/health#top", false},
      {"/health;x", false},
      {"/health.", false},
      {"/print", false},
      {"http://127.0.0.1/health", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = get(agent.port(), c.target);
    if (c.health) {
      expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json", health);
    } else {
      // Every miss gets the plain-text "not found" body.
      expect_agent_response(reply, "HTTP/1.0 404 Not Found", "text/plain", "not found");
    }
  }
  // Across all these requests only the banner reaches the console; routing misses print nothing.
  expect_console(agent, {banner("127.0.0.1", agent.port())});
}

}  // namespace
}  // namespace bb
