// The printer defaults file as the health payload shows it: where it is
// looked for, how it is read, and that every request reads it afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture.h"

namespace bb {
namespace {

// Each call is a new GET of /health, so the body reflects whatever defaults file is on disk at
// that moment.
std::string health_now(const Agent& agent) { return get(agent.port(), "/health").body; }

TEST(DefaultsFile, EditsTakeEffectWithTheNextRequest) {
  Agent agent;
  agent.write_exe_config(R"({"default_ip": "10.0.0.5", "default_port": 9101})");
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port(), "10.0.0.5", 9101));
  // This rewrite drops default_port, so the next expectation shows the payload falling back to
  // 9100 rather than keeping 9101.
  agent.write_exe_config(R"({"default_ip": "10.0.0.6"})");
  EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port(), "10.0.0.6", 9100));
  std::filesystem::remove(agent.exe_dir() / "zpl_agent_config.json");
  EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port()));
  agent.stop();
  // The console line reflects the start only.
  EXPECT_EQ(agent.out_lines().size(), 2u);
  EXPECT_EQ(agent.out_lines().back(), "Default printer: 10.0.0.5:9101");
  EXPECT_EQ(agent.err(), "");
}

// Each case starts a fresh agent with both files in place. A machine-wide file that parses as one
// JSON value is used: an object supplies its members, and any other value ends the search with an
// empty address and port 9100. A file that does not parse is passed over and the exe folder's
// exe.folder:9200 shows through. That covers an empty file, blanks only, a cut-off value, trailing
// text, a byte-order mark, invalid UTF-8 or an encoded surrogate.
TEST(DefaultsFile, MachineWideFileComesFirst) {
  struct Case {
    const char* name;
    std::string machine;  // bytes of the machine-wide file
    std::string expected_ip;
    long long expected_port;
  };
  const std::string exe_config = R"({"default_ip": "exe.folder", "default_port": 9200})";
  const Case cases[] = {
      {"object", R"({"default_ip": "machine.wide"})", "machine.wide", 9100},
      {"array ends the search", "[1, 2]", "", 9100},
      {"string ends the search", "\"x\"", "", 9100},
      {"null ends the search", "null", "", 9100},
      {"true ends the search", " true ", "", 9100},
      {"empty file", "", "exe.folder", 9200},
      {"white space only", " \r\n", "exe.folder", 9200},
      {"malformed", R"({"default_ip": )", "exe.folder", 9200},
      {"text after the value", R"({"default_ip": "a"} x)", "exe.folder", 9200},
      {"byte-order mark", "\xEF\xBB\xBF{\"default_ip\": \"bom\"}", "exe.folder", 9200},
      {"invalid UTF-8", "{\"default_ip\": \"a\xFF\"}", "exe.folder", 9200},
      {"encoded surrogate", "{\"default_ip\": \"a\xED\xA0\x80\"}", "exe.folder", 9200},
  };
  // SCOPED_TRACE puts the case's name into any failure message, since every case shares the same
  // assertions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    agent.write_exe_config(exe_config);
    agent.write_machine_config(c.machine);
    ASSERT_TRUE(agent.start());
    EXPECT_EQ(health_now(agent),
              health_body("127.0.0.1", agent.port(), c.expected_ip, c.expected_port));
    expect_no_failure_report(agent);
  }
}

// With ProgramData set but empty, the machine-wide path resolves against the agent's working
// directory. The file under work_dir/Halvora/PrintAgent therefore wins over both the machine_dir
// file and the exe-folder file.
TEST(DefaultsFile, EmptyProgramDataNamesAFolderRelativeToTheCurrentOne) {
  if (!empty_program_data_settable()) {
    GTEST_SKIP() << "under Wine ProgramData reaches the agent through cmd, which cannot set a "
                    "variable to the empty value (\"set ProgramData=\" deletes it)";
  }
  Agent agent;
  agent.set_env("ProgramData", "");
  const std::filesystem::path relative = agent.work_dir() / "Halvora" / "PrintAgent";
  std::filesystem::create_directories(relative);
  write_file(relative / "zpl_agent_config.json", R"({"default_ip": "current.folder"})");
  agent.write_machine_config(R"({"default_ip": "machine.wide"})");
  agent.write_exe_config(R"({"default_ip": "exe.folder"})");
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port(), "current.folder", 9100));
  expect_no_failure_report(agent);
}

// A directory bearing the file's name does not end the search: the exe folder's file is read next,
// giving exe.folder:9100.
TEST(DefaultsFile, DirectoryInPlaceOfTheMachineWideFileIsSkipped) {
  Agent agent;
  std::filesystem::create_directories(agent.machine_dir() / "zpl_agent_config.json");
  agent.write_exe_config(R"({"default_ip": "exe.folder"})");
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port(), "exe.folder", 9100));
  expect_no_failure_report(agent);
}

TEST(DefaultsFile, UnreadableMachineWideFileIsSkipped) {
  Agent agent;
  const std::filesystem::path file = agent.machine_dir() / "zpl_agent_config.json";
  // Every branch that does not skip leaves a machine-wide file that exists but cannot be read. The
  // agent must then fall through to the exe folder and produce no failure report.
  if (geteuid() != 0) {
    agent.write_machine_config(R"({"default_ip": "machine.wide"})");
    std::filesystem::permissions(file, std::filesystem::perms::none);
  } else if (!under_wine()) {
    // Root reads files whatever their mode. /proc/self/mem is a regular
    // file whose reading fails at once, in the agent as anywhere.
    std::filesystem::create_directories(agent.machine_dir());
    std::filesystem::create_symlink("/proc/self/mem", file);
  } else {
    GTEST_SKIP() << "root reads files regardless of their mode";
  }
  agent.write_exe_config(R"({"default_ip": "exe.folder"})");
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port(), "exe.folder", 9100));
  expect_no_failure_report(agent);
}

// A single agent runs through every case, relying on each request reading the file afresh. Numeric
// strings are trimmed and read; a number with a fraction is truncated (9100.9 gives 9100); true
// gives 1. Zero, false, null, arrays and text that is not a number give 9100. -1 and 70000 pass
// through unchanged. With duplicate members the last wins (2). The address is trimmed, including
// U+00A0 and U+3000, and numbers become their text.
TEST(DefaultsFile, MemberValues) {
  struct Case {
    std::string config;
    std::string ip;
    long long port;
  };
  const Case cases[] = {
      {R"({"default_ip": "10.0.0.5", "default_port": " 9101 "})", "10.0.0.5", 9101},
      {R"({"default_ip": "10.0.0.5", "default_port": "9101"})", "10.0.0.5", 9101},
      {R"({"default_ip": "10.0.0.5", "default_port": 9100.9})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": 1e3})", "10.0.0.5", 1000},
      {R"({"default_ip": "10.0.0.5", "default_port": true})", "10.0.0.5", 1},
      // The record holds 0 here (the console line shows it), but the payload
      // reports a zero port as 9100.
      {R"({"default_ip": "10.0.0.5", "default_port": "0"})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": 0})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": -0.0})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": false})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": null})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": -1})", "10.0.0.5", -1},
      {R"({"default_ip": "10.0.0.5", "default_port": 70000})", "10.0.0.5", 70000},
      {R"({"default_ip": "10.0.0.5", "default_port": "abc"})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": "1e3"})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": [9101]})", "10.0.0.5", 9100},
      {R"({"default_ip": "10.0.0.5", "default_port": "+9_101"})", "10.0.0.5", 9101},
      {R"({"default_ip": "10.0.0.5", "default_port": 1, "default_port": 2})", "10.0.0.5", 2},
      {R"({"default_ip": " \t10.0.0.5\r\n ", "other": [1, {"x": null}]})", "10.0.0.5", 9100},
      {"{\"default_ip\": \"\\u00a010.0.0.5\\u3000\"}", "10.0.0.5", 9100},
      {R"({"default_ip": "   "})", "", 9100},
      {R"({"default_ip": null})", "", 9100},
      {R"({"default_ip": false})", "", 9100},
      {R"({"default_ip": 0})", "", 9100},
      {R"({"default_ip": ""})", "", 9100},
      {R"({"default_ip": "0"})", "0", 9100},
      {R"({"default_ip": 42})", "42", 9100},
      {R"({"default_ip": -7})", "-7", 9100},
      {R"({})", "", 9100},
  };
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    agent.write_exe_config(c.config);
    EXPECT_EQ(health_now(agent), health_body("127.0.0.1", agent.port(), c.ip, c.port));
  }
  expect_no_failure_report(agent);
}

TEST(DefaultsFile, NonAsciiAddressGoesOutEscapedAndIsCountedSo) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  agent.write_exe_config("{\"default_ip\": \"drucker-\xC3\xA4\\\"\\\\/\\u0001\xF0\x9F\x98\x80\"}");
  const std::string expected =
      health_body("127.0.0.1", agent.port(), "drucker-\\u00e4\\\"\\\\/\\u0001\\ud83d\\ude00", 9100);
  const Reply reply = get(agent.port(), "/health");
  expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json", expected);
  // HEAD's Content-Length must equal the escaped body's size in bytes, not the size of the raw
  // address as written in the file.
  EXPECT_EQ(head(agent.port(), "/health").header("Content-Length"),
            std::to_string(expected.size()));
  expect_no_failure_report(agent);
}

}  // namespace
}  // namespace bb
