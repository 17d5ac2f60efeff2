// The policy file as one request reads it: nothing at the path, a usable
// policy, and everything else failing closed.
#include "core/policy_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Status = common::LoadedPolicy::Status;

class PolicyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zpl-policy-test-" + std::to_string(::getpid()));
    ::setenv("ProgramData", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ProgramData");
    fs::remove_all(root_);
  }
  fs::path folder() const { return root_ / "Halvora" / "PrintAgent"; }
  void write(const std::string& bytes) const {
    fs::create_directories(folder());
    std::ofstream(folder() / "zpl_agent_policy.json", std::ios::binary) << bytes;
  }

  fs::path root_;
};

TEST_F(PolicyFile, InTheMachineWideFolderOnly) {
  EXPECT_EQ(core::policy_path(), (folder() / "zpl_agent_policy.json").string());
}

TEST_F(PolicyFile, NothingThereIsNoPolicy) {
  EXPECT_EQ(core::load_policy().status, Status::absent);  // not even the folder
  fs::create_directories(folder());
  EXPECT_EQ(core::load_policy().status, Status::absent);
}

TEST_F(PolicyFile, AUsablePolicyIsReadAfreshEachTime) {
  write(R"({"allowed_printers": ["10.0.0.5"]})");
  common::LoadedPolicy loaded = core::load_policy();
  ASSERT_EQ(loaded.status, Status::usable);
  EXPECT_FALSE(loaded.policy.allowed_origins.has_value());
  ASSERT_TRUE(loaded.policy.allowed_printers.has_value());
  EXPECT_EQ(loaded.policy.allowed_printers->size(), 1u);
  write(R"({"allowed_origins": []})");
  loaded = core::load_policy();
  ASSERT_EQ(loaded.status, Status::usable);
  EXPECT_FALSE(loaded.policy.allowed_printers.has_value());
  fs::remove(folder() / "zpl_agent_policy.json");
  EXPECT_EQ(core::load_policy().status, Status::absent);
}

TEST_F(PolicyFile, EverythingElseFailsClosed) {
  write("{");
  EXPECT_EQ(core::load_policy().status, Status::unusable);
  write("");
  EXPECT_EQ(core::load_policy().status, Status::unusable);
  fs::remove(folder() / "zpl_agent_policy.json");
  fs::create_directories(folder() / "zpl_agent_policy.json");
  EXPECT_EQ(core::load_policy().status, Status::unusable);
}

}  // namespace
