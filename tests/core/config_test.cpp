// The printer defaults: the record made from a file's value, and the
// search through the candidates.
#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/json.h"

namespace {

namespace fs = std::filesystem;

core::PrinterDefaults from_json(std::u32string_view json) {
  return core::defaults_from_value(common::parse_json(json));
}

TEST(DefaultsFromValue, ValueRules) {
  struct Case {
    std::u32string_view json;
    std::u32string_view ip;
    std::string port;
  };
  const Case cases[] = {
      {U"{}", U"", "9100"},
      {U"{\"default_ip\": \"  10.0.0.5 \\t\"}", U"10.0.0.5", "9100"},
      {U"{\"default_ip\": \" \\u3000 \"}", U"", "9100"},
      {U"{\"default_ip\": null}", U"", "9100"},
      {U"{\"default_ip\": false}", U"", "9100"},
      {U"{\"default_ip\": 0}", U"", "9100"},
      {U"{\"default_ip\": \"0\"}", U"0", "9100"},
      {U"{\"default_ip\": 42}", U"42", "9100"},
      {U"{\"default_port\": \" 9101 \"}", U"", "9101"},
      {U"{\"default_port\": 9100.9}", U"", "9100"},
      {U"{\"default_port\": 1e3}", U"", "1000"},
      {U"{\"default_port\": true}", U"", "1"},
      {U"{\"default_port\": \"0\"}", U"", "0"},
      {U"{\"default_port\": 0}", U"", "9100"},
      {U"{\"default_port\": -1}", U"", "-1"},
      {U"{\"default_port\": 70000}", U"", "70000"},
      {U"{\"default_ip\": \"p\", \"default_port\": \"abc\"}", U"p", "9100"},
      {U"{\"default_ip\": \"p\", \"default_port\": \"1e3\"}", U"p", "9100"},
      {U"{\"default_ip\": \"p\", \"default_port\": [1]}", U"p", "9100"},
      {U"{\"default_ip\": \"p\", \"default_port\": NaN}", U"p", "9100"},
      {U"{\"default_port\": 1, \"default_port\": 2, \"x\": 3}", U"", "2"},
      {U"[\"default_ip\"]", U"", "9100"},
      {U"\"10.0.0.5\"", U"", "9100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(common::encode_utf8(c.json));
    const core::PrinterDefaults d = from_json(c.json);
    EXPECT_EQ(d.default_ip, c.ip);
    EXPECT_EQ(d.default_port.to_string(), c.port);
  }
}

// The machine-wide candidate, under a ProgramData folder of this test's own.
class MachineWideFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zpl-config-test-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Halvora" / "PrintAgent");
    ::setenv("ProgramData", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ProgramData");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "Halvora" / "PrintAgent" / "zpl_agent_config.json"; }
  void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }

  fs::path root_;
};

TEST_F(MachineWideFile, CandidatesInOrder) {
  const std::vector<std::string> paths = core::config_paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], file().string());
  EXPECT_TRUE(paths[1].ends_with("/zpl_agent_config.json")) << paths[1];
}

TEST_F(MachineWideFile, EachCallReadsAfresh) {
  write(R"({"default_ip": "printer-a", "default_port": 9101})");
  EXPECT_EQ(core::load_config().default_ip, U"printer-a");
  write(R"({"default_ip": "printer-b"})");
  const core::PrinterDefaults d = core::load_config();
  EXPECT_EQ(d.default_ip, U"printer-b");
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
    const core::PrinterDefaults d = core::load_config();
    EXPECT_EQ(d.default_ip, U"");
    EXPECT_EQ(d.default_port.to_string(), "9100");
  }
}

TEST_F(MachineWideFile, DirectoryIsNoFile) {
  fs::create_directory(file());
  EXPECT_EQ(core::load_config().default_ip, U"");
}

TEST(ConfigPaths, ProgramDataAbsentOrEmpty) {
  ::unsetenv("ProgramData");
  EXPECT_EQ(core::config_paths()[0], "C:\\ProgramData/Halvora/PrintAgent/zpl_agent_config.json");
  ::setenv("ProgramData", "", 1);
  EXPECT_EQ(core::config_paths()[0], "Halvora/PrintAgent/zpl_agent_config.json");
  ::unsetenv("ProgramData");
}

}  // namespace
