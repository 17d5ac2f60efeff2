// The lock's edges against the real agent (/print, /probe and /status): a required policy that is
// missing or being replaced, a foreign Host, two Origin headers, a name
// that does not resolve, and an entry without a port. Fake printers that
// the policy does not allow record every byte: any byte there is a hole.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"
#include "policy_requests.h"

namespace bb {
namespace {

namespace fs = std::filesystem;

const std::string OK_200 = "HTTP/1.0 200 OK";
const std::string NO_CONTENT_204 = "HTTP/1.0 204 No Content";
const std::string FORBIDDEN_403 = "HTTP/1.0 403 Forbidden";
const std::string TEXT = "text/plain";
const std::string JSON = "application/json";
const std::string REQUIRE = "ZPL_REQUIRE_POLICY";

std::string job(std::string_view ip, int port) { return print_job(ip, port, "lock"); }

std::string allow_printer(const FakePrinter& printer, std::string_view address = "127.0.0.1") {
  return R"({"allowed_printers": [")" + std::string(address) + ":" +
         std::to_string(printer.port()) + R"("]})";
}

Reply send(const Agent& agent, std::string_view method, std::string_view path,
           const std::vector<std::string>& headers, std::string_view body = {}) {
  return send_request(agent.port(), request(method, path, headers, body));
}

// What every route answers while the policy cannot be used: the printer
// routes and every request with an Origin are refused, a preflight and a
// local program's health check are served.
void expect_unusable(const Agent& agent, const FakePrinter& printer) {
  const std::vector<std::string> page = {"Origin: https://wms.example.com"};
  for (const std::vector<std::string>& headers : {page, std::vector<std::string>{}}) {
    SCOPED_TRACE(headers.empty() ? "(no Origin)" : headers[0]);
    expect_agent_response(send(agent, "POST", "/print", headers, job("127.0.0.1", printer.port())),
                          FORBIDDEN_403, TEXT, "policy unreadable");
    expect_agent_response(
        send(agent, "POST", "/probe", headers, target("127.0.0.1", printer.port())), FORBIDDEN_403,
        JSON, PROBE_POLICY_UNREADABLE);
    expect_agent_response(
        send(agent, "POST", "/status", headers, target("127.0.0.1", printer.port())), FORBIDDEN_403,
        JSON, PROBE_POLICY_UNREADABLE);
    expect_agent_response(send(agent, "OPTIONS", "/print", headers), NO_CONTENT_204, TEXT, "");
  }
  expect_agent_response(send(agent, "GET", "/health", page), FORBIDDEN_403, TEXT,
                        "policy unreadable");
  expect_agent_response(send(agent, "HEAD", "/health", page), FORBIDDEN_403, TEXT, "");
  expect_agent_response(get(agent.port(), "/health"), OK_200, JSON,
                        health_body("127.0.0.1", agent.port()));
}

TEST(Lock, RequirePolicyIsOneZeroOrUnsetAndNothingElseStarts) {
  FakePrinter printer;
  const std::optional<std::string> open[] = {std::nullopt, "0"};
  for (const std::optional<std::string>& value : open) {
    SCOPED_TRACE(value.value_or("(unset)"));
    Agent agent;
    agent.set_env(REQUIRE, value);
    ASSERT_TRUE(agent.start());
    expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                          TEXT, "sent");
    expect_no_failure_report(agent);
  }
  {
    Agent agent;
    agent.set_env(REQUIRE, "1");
    ASSERT_TRUE(agent.start());
    EXPECT_EQ(agent.out_lines().at(0),
              "Halvora ZPL print agent v" + std::string(ZPL_AGENT_VERSION) +
                  " listening on http://127.0.0.1:" + std::to_string(agent.port()));
    expect_unusable(agent, printer);
    expect_no_failure_report(agent);
  }
  ASSERT_TRUE(printer.wait_closed(2));
  EXPECT_EQ(printer.connections().size(), 2u);

  // A value that looks like a yes must not be read as a no.
  const std::string wrong[] = {"", "true", "yes", "on", "2", "-1", "01", "10", " 1", "1 ", "0 "};
  for (const std::string& value : wrong) {
    SCOPED_TRACE("ZPL_REQUIRE_POLICY='" + value + "'");
    Agent agent;
    agent.set_env(REQUIRE, value);
    expect_start_report(agent.run_to_exit(),
                        "zpl_lan_print_server: cannot read ZPL_REQUIRE_POLICY '" + value +
                            "': 1 requires the policy file; 0, or no such variable, does not");
    EXPECT_TRUE(can_bind(agent.port())) << "the port was left bound";
  }
}

// Nothing at the path, for each way a file goes missing, answers as an
// unusable file does; a usable file serves as before.
TEST(Lock, ARequiredPolicyThatIsMissingIsUnusable) {
  FakePrinter printer;
  Agent agent;
  agent.set_env(REQUIRE, "1");
  const fs::path halvora = agent.program_data() / "Halvora";
  ASSERT_TRUE(agent.start());
  {
    SCOPED_TRACE("no folder");
    expect_unusable(agent, printer);
  }
  const fs::path file = agent.machine_dir() / POLICY_NAME;
  {
    SCOPED_TRACE("no file");
    expect_unusable(agent, printer);
  }
  fs::create_symlink(agent.work_dir() / "nowhere.json", file);
  {
    SCOPED_TRACE("a dangling link");
    expect_unusable(agent, printer);
  }
  fs::remove(file);
  write_policy(agent, allow_printer(printer));
  expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                        TEXT, "sent");
  fs::rename(halvora, agent.program_data() / "Moved");
  {
    SCOPED_TRACE("the folder moved away");
    expect_unusable(agent, printer);
  }
  fs::rename(agent.program_data() / "Moved", halvora);
  expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                        TEXT, "sent");
  ASSERT_TRUE(printer.wait_closed(2));
  EXPECT_EQ(printer.connections().size(), 2u);
  expect_no_failure_report(agent);
}

// The file is deleted and written anew, replaced by a link that leads
// nowhere, written in two halves, renamed over and moved away with its
// folder, over and over, while clients print to a printer that it never
// allows: no request may reach that printer in any of those moments.
TEST(Lock, ReplacingARequiredPolicyWhileRequestsRunLetsNothingThrough) {
  FakePrinter forbidden;
  Agent agent;
  agent.set_env(REQUIRE, "1");
  const std::string policy = R"({"allowed_printers": ["127.0.0.2:1"]})";
  write_policy(agent, policy);
  ASSERT_TRUE(agent.start());
  const fs::path dir = agent.machine_dir();
  const fs::path file = dir / POLICY_NAME;
  const fs::path halvora = agent.program_data() / "Halvora";

  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread writer([&] {
    while (!done) {
      fs::remove(file);
      write_file(file, policy);  // open, truncate, write: empty for a moment
      fs::remove(file);
      fs::create_symlink(agent.work_dir() / "nowhere.json", file);
      fs::remove(file);
      write_file(file, policy.substr(0, policy.size() / 2));
      write_file(file, policy);
      write_file(dir / "policy.tmp", policy);
      fs::rename(dir / "policy.tmp", file);  // the atomic way
      fs::rename(halvora, agent.program_data() / "Moved");
      fs::rename(agent.program_data() / "Moved", halvora);
      ++rounds;
    }
  });

  constexpr int CLIENTS = 4;
  const int per_client = under_wine() ? 100 : 250;
  std::mutex answers_mutex;
  std::map<std::string, int> answers;
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < per_client; ++i) {
        const int kind = (c + i) % 3;
        const Reply reply = kind == 0
                                ? post(agent.port(), "/print", job("127.0.0.1", forbidden.port()))
                                : post(agent.port(), kind == 1 ? "/probe" : "/status",
                                       target("127.0.0.1", forbidden.port()));
        const std::lock_guard<std::mutex> lock(answers_mutex);
        ++answers[reply.status_line + " " + reply.body];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  writer.join();

  const int port = forbidden.port();
  const std::set<std::string> expected = {
      FORBIDDEN_403 + " printer not allowed",
      FORBIDDEN_403 + " policy unreadable",
      FORBIDDEN_403 + " " + probe_not_allowed("127.0.0.1", port),
      FORBIDDEN_403 + " " + PROBE_POLICY_UNREADABLE,
  };
  int total = 0;
  for (const auto& [answer, count] : answers) {
    EXPECT_TRUE(expected.contains(answer)) << count << " times: " << answer;
    total += count;
  }
  EXPECT_EQ(total, CLIENTS * per_client);
  EXPECT_GT(rounds.load(), 0);
  EXPECT_TRUE(forbidden.connections().empty())
      << forbidden.connections().size() << " connections reached a printer the policy never allows";
  expect_no_failure_report(agent);
}

// Under a policy (here one that restricts nothing else) a request whose
// Host is not the agent's is refused before its body, on every route but
// OPTIONS; the agent's own names, and no Host at all, are served.
TEST(Lock, UnderAPolicyAForeignHostIsRefusedOnEveryRouteButOptions) {
  FakePrinter printer;
  Agent agent;
  write_policy(agent, "{}");
  ASSERT_TRUE(agent.start());
  const std::string port = std::to_string(agent.port());
  struct Case {
    std::vector<std::string> headers;
    bool own;
  };
  const Case cases[] = {
      {{"Host: 127.0.0.1:" + port}, true},
      {{"Host: localhost:" + port}, true},
      {{"Host: [::1]:" + port}, true},
      {{"Host: LocalHost:" + port}, true},
      {{}, true},
      {{"Host: rebound.example:" + port}, false},
      {{"Host: rebound.example"}, false},
      {{"Host: 127.0.0.1"}, false},
      {{"Host: 127.0.0.1:" + std::to_string(agent.port() + 1)}, false},
      {{"Host: 127.0.0.2:" + port}, false},
      {{"Host: 127.0.0.1:" + port, "Host: rebound.example:" + port}, false},
      {{"Host: rebound.example:" + port, "Origin: https://wms.example.com"}, false},
  };
  std::size_t jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "(no Host)" : c.headers[0]);
    expect_agent_response(send(agent, "OPTIONS", "/print", c.headers), NO_CONTENT_204, TEXT, "");
    if (c.own) {
      expect_agent_response(send(agent, "GET", "/health", c.headers), OK_200, JSON,
                            health_body("127.0.0.1", agent.port()));
      expect_agent_response(
          send(agent, "POST", "/print", c.headers, job("127.0.0.1", printer.port())), OK_200, TEXT,
          "sent");
      expect_agent_response(
          send(agent, "POST", "/probe", c.headers, target("127.0.0.1", printer.port())), OK_200,
          JSON, probe_ok("127.0.0.1", printer.port()));
      jobs += 2;
      continue;
    }
    // A body announced and never sent: a route that waited for it would not
    // answer within the time limit.
    std::string unsent = " HTTP/1.0\r\n";
    for (const std::string& line : c.headers) unsent += line + "\r\n";
    unsent += "Content-Length: 100\r\n\r\n{";
    expect_agent_response(send_request(agent.port(), "POST /print" + unsent, {.timeout = 10s}),
                          FORBIDDEN_403, TEXT, "host not allowed");
    expect_agent_response(send_request(agent.port(), "POST /probe" + unsent, {.timeout = 10s}),
                          FORBIDDEN_403, JSON, PROBE_HOST_NOT_ALLOWED);
    expect_agent_response(send_request(agent.port(), "POST /status" + unsent, {.timeout = 10s}),
                          FORBIDDEN_403, JSON, PROBE_HOST_NOT_ALLOWED);
    expect_agent_response(
        send(agent, "POST", "/print", c.headers, job("127.0.0.1", printer.port())), FORBIDDEN_403,
        TEXT, "host not allowed");
    expect_agent_response(send(agent, "POST", "/other", c.headers, "{}"), FORBIDDEN_403, TEXT,
                          "host not allowed");
    expect_agent_response(send(agent, "GET", "/health", c.headers), FORBIDDEN_403, TEXT,
                          "host not allowed");
    expect_agent_response(send(agent, "GET", "/other", c.headers), FORBIDDEN_403, TEXT,
                          "host not allowed");
    expect_agent_response(send(agent, "HEAD", "/health", c.headers), FORBIDDEN_403, TEXT, "");
    expect_agent_response(send(agent, "HEAD", "/other", c.headers), FORBIDDEN_403, TEXT, "");
  }
  ASSERT_TRUE(printer.wait_closed(jobs));
  EXPECT_EQ(printer.connections().size(), jobs) << "a refused Host reached the printer";
  expect_no_failure_report(agent);
}

// Without a policy a foreign Host changes nothing; a required policy that
// is missing refuses it before anything else, an unusable file too.
TEST(Lock, TheHostRuleAppliesOnlyWhileAPolicyExistsOrIsRequired) {
  FakePrinter printer;
  const std::vector<std::string> foreign = {"Host: rebound.example"};
  {
    Agent agent;
    ASSERT_TRUE(agent.start());
    expect_agent_response(send(agent, "GET", "/health", foreign), OK_200, JSON,
                          health_body("127.0.0.1", agent.port()));
    expect_agent_response(send(agent, "POST", "/print", foreign, job("127.0.0.1", printer.port())),
                          OK_200, TEXT, "sent");
    expect_no_failure_report(agent);
  }
  {
    Agent agent;
    agent.set_env(REQUIRE, "1");
    ASSERT_TRUE(agent.start());
    expect_agent_response(send(agent, "GET", "/health", foreign), FORBIDDEN_403, TEXT,
                          "host not allowed");
    expect_agent_response(send(agent, "POST", "/probe", foreign, target("127.0.0.1", 9100)),
                          FORBIDDEN_403, JSON, PROBE_HOST_NOT_ALLOWED);
    expect_agent_response(send(agent, "POST", "/status", foreign, target("127.0.0.1", 9100)),
                          FORBIDDEN_403, JSON, PROBE_HOST_NOT_ALLOWED);
    expect_no_failure_report(agent);
  }
  {
    Agent agent;
    write_policy(agent, "{");
    ASSERT_TRUE(agent.start());
    expect_agent_response(send(agent, "GET", "/health", foreign), FORBIDDEN_403, TEXT,
                          "host not allowed");
    expect_no_failure_report(agent);
  }
  ASSERT_TRUE(printer.wait_closed(1));
  EXPECT_EQ(printer.connections().size(), 1u);
}

// Two Origin headers are refused under an origins policy whatever they
// hold; elsewhere they change nothing.
TEST(Lock, TwoOriginHeadersUnderAnOriginsPolicyAreRefused) {
  FakePrinter printer;
  const std::string allowed = "Origin: https://wms.example.com";
  const std::vector<std::string> two = {allowed, allowed};
  const std::vector<std::string> mixed = {allowed, "Origin: https://evil.example"};
  {
    Agent agent;
    write_policy(agent, R"({"allowed_origins": ["https://wms.example.com"]})");
    ASSERT_TRUE(agent.start());
    for (const std::vector<std::string>& headers : {two, mixed}) {
      SCOPED_TRACE(headers[1]);
      expect_agent_response(
          send(agent, "POST", "/print", headers, job("127.0.0.1", printer.port())), FORBIDDEN_403,
          TEXT, "origin not allowed");
      expect_agent_response(
          send(agent, "POST", "/probe", headers, target("127.0.0.1", printer.port())),
          FORBIDDEN_403, JSON, PROBE_ORIGIN_NOT_ALLOWED);
      expect_agent_response(
          send(agent, "POST", "/status", headers, target("127.0.0.1", printer.port())),
          FORBIDDEN_403, JSON, PROBE_ORIGIN_NOT_ALLOWED);
      expect_agent_response(send(agent, "GET", "/health", headers), FORBIDDEN_403, TEXT,
                            "origin not allowed");
      expect_agent_response(send(agent, "HEAD", "/health", headers), FORBIDDEN_403, TEXT, "");
    }
    expect_agent_response(
        send(agent, "POST", "/print", {allowed}, job("127.0.0.1", printer.port())), OK_200, TEXT,
        "sent");
    expect_no_failure_report(agent);
  }
  for (const std::optional<std::string>& policy :
       {std::optional<std::string>(allow_printer(printer)), std::optional<std::string>()}) {
    SCOPED_TRACE(policy.value_or("(no policy)"));
    Agent agent;
    if (policy) write_policy(agent, *policy);
    ASSERT_TRUE(agent.start());
    expect_agent_response(send(agent, "POST", "/print", mixed, job("127.0.0.1", printer.port())),
                          OK_200, TEXT, "sent");
    expect_no_failure_report(agent);
  }
  ASSERT_TRUE(printer.wait_closed(3));
  EXPECT_EQ(printer.connections().size(), 3u);
}

// Under a printers policy a name that does not resolve and one that
// resolves to an unlisted address get the same answer, so a page cannot
// learn which names exist. Without one, the network answers stay.
TEST(Lock, UnderAPrintersPolicyANameThatDoesNotResolveIsNotAllowed) {
  const int port = 9100;
  // An empty label: the resolver refuses it without a query.
  const std::string names[] = {"nonexistent..invalid", "localhost"};
  {
    Agent agent;
    write_policy(agent, R"({"allowed_printers": ["127.0.0.2:1"]})");
    ASSERT_TRUE(agent.start());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      expect_agent_response(post(agent.port(), "/print", job(name, port)), FORBIDDEN_403, TEXT,
                            "printer not allowed");
      expect_agent_response(post(agent.port(), "/probe", target(name, port)), FORBIDDEN_403, JSON,
                            probe_not_allowed(name, port));
      expect_agent_response(post(agent.port(), "/status", target(name, port)), FORBIDDEN_403, JSON,
                            probe_not_allowed(name, port));
    }
    expect_no_failure_report(agent);
  }
  {
    Agent agent;
    write_policy(agent, R"({"allowed_origins": ["https://wms.example.com"]})");
    ASSERT_TRUE(agent.start());
    const Reply printed = post(agent.port(), "/print", job(names[0], port));
    EXPECT_EQ(printed.status_line, "HTTP/1.0 500 Internal Server Error");
    EXPECT_TRUE(printed.body.starts_with("error: ")) << printed.body;
    const Reply probed = post(agent.port(), "/probe", target(names[0], port));
    EXPECT_EQ(probed.status_line, "HTTP/1.0 502 Bad Gateway");
    EXPECT_TRUE(probed.body.ends_with(
        R"(, "hint": "Network error \u2014 check cable/Wi-Fi and firewall."})"))
        << probed.body;
    expect_no_failure_report(agent);
  }
}

// An entry without a port allows the raw port 9100 alone, a range as well
// as an address; another port must be listed with it.
TEST(Lock, AnEntryWithoutAPortAllowsPort9100Only) {
  std::optional<FakePrinter> raw_port;
  try {
    raw_port.emplace(FakePrinter::Options{.address = "127.0.0.3", .port = 9100});
  } catch (const std::exception& failure) {
    GTEST_SKIP() << "127.0.0.3:9100 cannot be bound here: " << failure.what();
  }
  FakePrinter other(FakePrinter::Options{.address = "127.0.0.3"});
  const std::string other_port = std::to_string(other.port());
  struct Case {
    std::string entry;
    bool raw_allowed;
    bool other_allowed;
  };
  const Case cases[] = {
      {"127.0.0.3", true, false},
      {"127.0.0.0/24", true, false},
      {"127.0.0.3:" + other_port, false, true},
      {"127.0.0.0/24:" + other_port, false, true},
      {"127.0.0.3:9100", true, false},
  };
  std::size_t raw_jobs = 0;
  std::size_t other_jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Agent agent;
    write_policy(agent, R"({"allowed_printers": [")" + c.entry + R"("]})");
    ASSERT_TRUE(agent.start());
    for (const auto& [printer, allowed] :
         {std::pair{&*raw_port, c.raw_allowed}, std::pair{&other, c.other_allowed}}) {
      const Reply reply = post(agent.port(), "/print", job("127.0.0.3", printer->port()));
      if (allowed) {
        expect_agent_response(reply, OK_200, TEXT, "sent");
        (printer == &other ? other_jobs : raw_jobs) += 1;
      } else {
        expect_agent_response(reply, FORBIDDEN_403, TEXT, "printer not allowed");
      }
    }
    expect_no_failure_report(agent);
  }
  ASSERT_TRUE(raw_port->wait_closed(raw_jobs));
  ASSERT_TRUE(other.wait_closed(other_jobs));
  EXPECT_EQ(raw_port->connections().size(), raw_jobs);
  EXPECT_EQ(other.connections().size(), other_jobs);
}

// The printer received exactly `sent` jobs, and the agent reported nothing.
void expect_jobs_arrived(Agent& agent, const FakePrinter& printer, int sent) {
  ASSERT_TRUE(printer.wait_closed(static_cast<std::size_t>(sent)));
  EXPECT_EQ(printer.connections().size(), static_cast<std::size_t>(sent));
  expect_no_failure_report(agent);
}

// Only a policy that no one but root or the agent's own user can have
// written is taken: a file or folder that its group or others may write is
// unusable, answered as a broken file is, with or without
// ZPL_REQUIRE_POLICY; once mended, the policy serves again.
TEST(Lock, APolicyThatOthersMayWriteIsUnusable) {
  if (under_wine()) {
    GTEST_SKIP() << "the Windows rule reads access lists, which Wine does not keep (its table: "
                    "tests/platform/access_rule_test.cpp)";
  }
  FakePrinter printer;
  Agent agent;
  write_policy(agent, allow_printer(printer));
  ASSERT_TRUE(agent.start());
  const fs::path dir = agent.machine_dir();
  const fs::path file = dir / POLICY_NAME;
  const std::pair<const char*, std::pair<fs::path, fs::perms>> cases[] = {
      {"a folder its group may write", {dir, fs::perms::group_write}},
      {"a folder others may write", {dir, fs::perms::others_write}},
      {"a file its group may write", {file, fs::perms::group_write}},
      {"a file others may write", {file, fs::perms::others_write}},
  };
  int sent = 0;
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    fs::permissions(change.first, change.second, fs::perm_options::add);
    expect_unusable(agent, printer);
    fs::permissions(change.first, change.second, fs::perm_options::remove);
    expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                          TEXT, "sent");
    ++sent;
  }
  expect_jobs_arrived(agent, printer, sent);
}

// A policy file, or its folder, that another user owns is unusable too,
// even when nobody else may write to it, and ZPL_REQUIRE_POLICY then
// refuses what the policy governs.
TEST(Lock, APolicyOwnedByAnotherUserIsUnusable) {
  if (under_wine()) {
    GTEST_SKIP() << "the Windows rule reads access lists, which Wine does not keep (its table: "
                    "tests/platform/access_rule_test.cpp)";
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user (the same rule for the mode bits "
                    "runs as any user: APolicyThatOthersMayWriteIsUnusable)";
  }
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody";
  FakePrinter printer;
  Agent agent;
  agent.set_env(REQUIRE, "1");
  write_policy(agent, allow_printer(printer));
  ASSERT_TRUE(agent.start());
  const fs::path dir = agent.machine_dir();
  const fs::path file = dir / POLICY_NAME;
  int sent = 0;
  for (const fs::path& owned : {file, dir}) {
    SCOPED_TRACE(owned == file ? "the file owned by nobody" : "its folder owned by nobody");
    ASSERT_EQ(::chown(owned.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
    expect_unusable(agent, printer);
    ASSERT_EQ(::chown(owned.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                          TEXT, "sent");
    ++sent;
  }
  expect_jobs_arrived(agent, printer, sent);
}

// The whole path to the policy is judged, and no link on it is followed:
// a link as the file (even to root's own file), a folder on the way that
// others may write or another user owns, or a link as a folder, leaves the
// policy unusable; a folder that everyone may write but that is root's and
// sticky (as /tmp) is no way in, and the policy is taken. Each case is
// undone and the policy serves again before the next.
TEST(Lock, ThePolicysWholePathIsJudgedAndNoLinkOnItIsFollowed) {
  if (under_wine()) {
    GTEST_SKIP() << "the Windows walk reads access lists, which Wine does not keep (its table: "
                    "tests/platform/access_rule_test.cpp)";
  }
  const bool root = ::geteuid() == 0;
  const struct passwd* nobody = ::getpwnam("nobody");
  FakePrinter printer;
  Agent agent;
  agent.set_env(REQUIRE, "1");
  write_policy(agent, allow_printer(printer));
  ASSERT_TRUE(agent.start());
  const fs::path dir = agent.machine_dir();
  const fs::path file = dir / POLICY_NAME;
  const fs::path halvora = agent.program_data() / "Halvora";
  const fs::path open_dir = agent.work_dir() / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  const auto chown_to = [](const fs::path& path, uid_t uid) {
    ASSERT_EQ(::chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
  };
  const auto set_mode = [](const fs::path& path, fs::perms mode) {
    fs::permissions(path, mode, fs::perm_options::replace);
  };
  // The policy moved to `target`, and a link to it in its place.
  const auto move_behind_link = [&](const fs::path& target) {
    fs::rename(file, target);
    fs::create_symlink(target, file);
  };
  const auto move_back = [&](const fs::path& target) {
    fs::remove(file);
    fs::rename(target, file);
  };
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void()> make;
    std::function<void()> undo;
    bool taken;
  };
  const fs::perms normal = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  const Case cases[] = {
      {"the file a link to root's file in a folder everyone may write", false,
       [&] { move_behind_link(open_dir / "policy.json"); },
       [&] { move_back(open_dir / "policy.json"); }, false},
      {"the file a link to root's file in a folder of root's alone", false,
       [&] { move_behind_link(dir / "real.json"); }, [&] { move_back(dir / "real.json"); }, false},
      {"a parent folder at 0777", false, [&] { set_mode(halvora, fs::perms::all); },
       [&] { set_mode(halvora, normal); }, false},
      {"ProgramData itself at 0777", false, [&] { set_mode(agent.program_data(), fs::perms::all); },
       [&] { set_mode(agent.program_data(), normal); }, false},
      {"a parent folder that is a link to the real one", false,
       [&] {
         fs::rename(halvora, agent.work_dir() / "Real");
         fs::create_directory_symlink(agent.work_dir() / "Real", halvora);
       },
       [&] {
         fs::remove(halvora);
         fs::rename(agent.work_dir() / "Real", halvora);
       },
       false},
      {"a parent folder owned by another user", true, [&] { chown_to(halvora, nobody->pw_uid); },
       [&] { chown_to(halvora, 0); }, false},
      {"a sticky parent at 1777 owned by another user", true,
       [&] {
         chown_to(halvora, nobody->pw_uid);
         set_mode(halvora, fs::perms::all | fs::perms::sticky_bit);
       },
       [&] {
         set_mode(halvora, normal);
         chown_to(halvora, 0);
       },
       false},
      {"a sticky parent at 1777 owned by root", true,
       [&] { set_mode(halvora, fs::perms::all | fs::perms::sticky_bit); },
       [&] { set_mode(halvora, normal); }, true},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && (!root || nobody == nullptr)) continue;
    c.make();
    if (c.taken) {
      expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                            TEXT, "sent");
      ++sent;
    } else {
      expect_unusable(agent, printer);
    }
    c.undo();
    expect_agent_response(post(agent.port(), "/print", job("127.0.0.1", printer.port())), OK_200,
                          TEXT, "sent");
    ++sent;
  }
  expect_jobs_arrived(agent, printer, sent);
}

// Under Wine every file is owned by the one account Wine runs as, never by
// the Administrators: the product build takes no policy file there at all.
// (The rest of the suite runs under Wine against a build for these tests
// only, ZPL_WINE_STANDIN, in which that account stands in for them.)
TEST(Lock, UnderWineTheProductTakesNoPolicy) {
  if (!under_wine() || std::getenv("ZPL_WINE_STANDIN") != nullptr) {
    GTEST_SKIP() << "shows what the product build makes of Wine's owners: run under Wine by "
                    "scripts/test-windows.sh against the product build";
  }
  FakePrinter printer;
  Agent agent;
  write_policy(agent, allow_printer(printer));
  ASSERT_TRUE(agent.start());
  expect_unusable(agent, printer);
  EXPECT_TRUE(printer.connections().empty());
  expect_no_failure_report(agent);
}

}  // namespace
}  // namespace bb
