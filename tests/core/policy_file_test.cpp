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
  // As an administrator leaves them, whatever the umask: only the owner
  // may write (else the policy would not be taken at all).
  void write(const std::string& bytes) const {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path file = folder() / "zpl_agent_policy.json";
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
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

// ZPL_REQUIRE_POLICY: nothing at the path, for whatever reason, is as
// unusable as a broken file; a usable file is the same either way.
TEST_F(PolicyFile, ARequiredPolicyThatIsMissingIsUnusable) {
  EXPECT_EQ(core::read_policy_file(true).status, Status::unusable);  // no folder
  fs::create_directories(folder());
  EXPECT_EQ(core::read_policy_file(true).status, Status::unusable);  // no file
  fs::create_symlink(root_ / "nowhere.json", folder() / "zpl_agent_policy.json");
  // A link, dangling or not, is never followed: whoever may change where
  // it leads could take the policy away by removing its target.
  EXPECT_EQ(core::read_policy_file(false).status, Status::unusable);
  EXPECT_EQ(core::read_policy_file(true).status, Status::unusable);
  fs::remove(folder() / "zpl_agent_policy.json");
  write(R"({"allowed_printers": ["10.0.0.5"]})");
  EXPECT_EQ(core::read_policy_file(true).status, Status::usable);
  EXPECT_EQ(core::read_policy_file(false).status, Status::usable);
  // The folder moved away, with the file in it.
  fs::rename(root_ / "Halvora", root_ / "Moved");
  EXPECT_EQ(core::read_policy_file(true).status, Status::unusable);
  EXPECT_EQ(core::read_policy_file(false).status, Status::absent);
}

TEST_F(PolicyFile, AboveTheSizeLimitIsUnusable) {
  std::string bytes = R"({"allowed_printers": ["10.0.0.5"]})";
  bytes.resize(common::MAX_POLICY_BYTES, ' ');  // white space after the value is allowed
  write(bytes);
  EXPECT_EQ(core::load_policy().status, Status::usable);
  write(bytes + " ");
  EXPECT_EQ(core::load_policy().status, Status::unusable);
  // 100 MB took 2 GB of memory over 20 requests before the limit; a sparse
  // file of that size is turned down unread.
  fs::resize_file(folder() / "zpl_agent_policy.json", 100'000'000);
  EXPECT_EQ(core::load_policy().status, Status::unusable);
}

}  // namespace
