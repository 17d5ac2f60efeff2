// The printer defaults: the search through the candidates, and the record
// made from the value of the file that decides.
#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/json.h"

namespace {

namespace fs = std::filesystem;

// The machine-wide candidate, under a ProgramData folder of this test's own.
class MachineWideFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the folder name keeps concurrent test processes apart.
    root_ = fs::temp_directory_path() / ("zpl-config-test-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Halvora" / "PrintAgent");
    ::setenv("ProgramData", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ProgramData");
    fs::remove_all(root_);
  }
  // Must equal the first path config_paths returns, as CandidatesInOrder checks.
  fs::path file() const { return root_ / "Halvora" / "PrintAgent" / "zpl_agent_config.json"; }
  // Writes raw bytes in binary mode and replaces the contents on each call; the temporary stream
  // closes at the end of the statement, before load_config reads the file.
  void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }

  fs::path root_;
};

TEST_F(MachineWideFile, CandidatesInOrder) {
  const std::vector<std::string> paths = core::config_paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], file().string());
  // Only the file name of the second candidate is checked, since its folder depends on where the
  // test binary lives.
  EXPECT_TRUE(paths[1].ends_with("/zpl_agent_config.json")) << paths[1];
}

// The record that a file's value gives, read through the whole search.
TEST_F(MachineWideFile, ValueRules) {
  struct Case {
    std::string_view json;
    std::string_view ip;
    std::string port;
  };
  // default_ip is trimmed, and an absent or blank value gives an empty string, while the text '0'
  // stays. default_port falls back to 9100 when it is absent, including numeric 0, or cannot be
  // read as an integer, but the string '0' gives 0, and no range applies, as -1 and 70000 show.
  // With duplicate keys the last one wins, and a top-level value that is not an object gives the
  // start values.
  const Case cases[] = {
      {"{}", "", "9100"},
      {"{\"default_ip\": \"  10.0.0.5 \\t\"}", "10.0.0.5", "9100"},
      {"{\"default_ip\": \" \\u3000 \"}", "", "9100"},
      {"{\"default_ip\": null}", "", "9100"},
      {"{\"default_ip\": false}", "", "9100"},
      {"{\"default_ip\": 0}", "", "9100"},
      {"{\"default_ip\": \"0\"}", "0", "9100"},
      {"{\"default_ip\": 42}", "42", "9100"},
      {"{\"default_port\": \" 9101 \"}", "", "9101"},
      {"{\"default_port\": 9100.9}", "", "9100"},
      {"{\"default_port\": 1e3}", "", "1000"},
      {"{\"default_port\": true}", "", "1"},
      {"{\"default_port\": \"0\"}", "", "0"},
      {"{\"default_port\": 0}", "", "9100"},
      {"{\"default_port\": -1}", "", "-1"},
      {"{\"default_port\": 70000}", "", "70000"},
      {"{\"default_ip\": \"p\", \"default_port\": \"abc\"}", "p", "9100"},
      {"{\"default_ip\": \"p\", \"default_port\": \"1e3\"}", "p", "9100"},
      {"{\"default_ip\": \"p\", \"default_port\": [1]}", "p", "9100"},
      {"{\"default_ip\": \"p\", \"default_port\": NaN}", "p", "9100"},
      {"{\"default_port\": 1, \"default_port\": 2, \"x\": 3}", "", "2"},
      {"[\"default_ip\"]", "", "9100"},
      {"\"10.0.0.5\"", "", "9100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    write(std::string(c.json));
    const core::PrinterDefaults d = core::load_config();
    EXPECT_EQ(d.default_ip, c.ip);
    EXPECT_EQ(d.default_port.to_string(), c.port);
  }
}

TEST_F(MachineWideFile, EachCallReadsAfresh) {
  write(R"({"default_ip": "printer-a", "default_port": 9101})");
  EXPECT_EQ(core::load_config().default_ip, "printer-a");
  // The second file has no default_port, so the port goes back to 9100 rather than keeping 9101.
  write(R"({"default_ip": "printer-b"})");
  const core::PrinterDefaults d = core::load_config();
  EXPECT_EQ(d.default_ip, "printer-b");
  EXPECT_EQ(d.default_port.to_string(), "9100");
}

TEST_F(MachineWideFile, UnusableFilesGiveStartValues) {
  // The executable-folder candidate beside the test binary is absent, so
  // each of these falls through to the start values.
  const std::string cases[] = {
      "",
      "  \n",
      "{\"default_ip\": \"x\"",
      "\xEF\xBB\xBF{\"default_ip\": \"x\"}",
      "{\"default_ip\": \"caf\xE9\"}",  // Latin-1, not UTF-8
      "{\"default_ip\": \"x\"} {}",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    write(bytes);
    // Each is rejected whole: empty or blank text, cut-off JSON, a leading byte order mark, a byte
    // that is not UTF-8, and a second value after the first.
    const core::PrinterDefaults d = core::load_config();
    EXPECT_EQ(d.default_ip, "");
    EXPECT_EQ(d.default_port.to_string(), "9100");
  }
}

TEST_F(MachineWideFile, DirectoryIsNoFile) {
  // A directory at the candidate's path is passed over like a missing file.
  fs::create_directory(file());
  EXPECT_EQ(core::load_config().default_ip, "");
}

TEST(ConfigPaths, ProgramDataAbsentOrEmpty) {
  ::unsetenv("ProgramData");
  // Without ProgramData, the path starts from C:\ProgramData joined with '/'; set but empty, it
  // becomes a relative path.
  EXPECT_EQ(core::config_paths()[0], "C:\\ProgramData/Halvora/PrintAgent/zpl_agent_config.json");
  ::setenv("ProgramData", "", 1);
  EXPECT_EQ(core::config_paths()[0], "Halvora/PrintAgent/zpl_agent_config.json");
  ::unsetenv("ProgramData");
}

}  // namespace
