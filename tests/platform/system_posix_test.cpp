// The POSIX environment and file layer, where its answers are not the
// obvious ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

TEST(GetEnv, EmptyIsSetAbsentIsNot) {
  ::setenv("ZPL_TEST_EMPTY", "", 1);
  ::unsetenv("ZPL_TEST_ABSENT");
  EXPECT_EQ(platform::get_env("ZPL_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(platform::get_env("ZPL_TEST_ABSENT"), std::nullopt);
  ::unsetenv("ZPL_TEST_EMPTY");
}

TEST(Files, OnlyWholeReadsOfRegularFilesCount) {
  const fs::path dir = fs::temp_directory_path() / ("zpl-files-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "f.json";
  std::ofstream(file, std::ios::binary) << std::string("{\"a\":\0}", 7);
  fs::create_symlink(file, dir / "link.json");

  EXPECT_TRUE(platform::is_regular_file(file.string()));
  EXPECT_TRUE(platform::is_regular_file((dir / "link.json").string()));
  EXPECT_FALSE(platform::is_regular_file(dir.string()));
  EXPECT_FALSE(platform::is_regular_file((dir / "missing").string()));
  EXPECT_FALSE(platform::is_regular_file(""));

  EXPECT_EQ(platform::read_file(file.string()), std::optional<std::string>({"{\"a\":\0}", 7}));
  EXPECT_EQ(platform::read_file((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(platform::read_file(dir.string()), std::nullopt);  // opens, but read fails
  // A regular file whose read fails at once: no reading, not an empty one.
  EXPECT_EQ(platform::read_file("/proc/self/mem"), std::nullopt);
  fs::remove_all(dir);
}

TEST(ExecutablePath, AbsoluteWithLinksResolved) {
  const std::optional<std::string> path = platform::executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), fs::canonical("/proc/self/exe"));
  EXPECT_TRUE(fs::path(*path).is_absolute());
}

}  // namespace
