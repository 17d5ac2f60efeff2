// The POSIX environment and file layer, where its answers are not the
// obvious ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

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

TEST(Files, OnlyRegularFilesAndLinksToThemAreFiles) {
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
  fs::remove_all(dir);
}

// The one-open reading that the defaults search uses: only whole reads of
// regular files count, and a pipe's writer is never waited for.
TEST(Files, RegularFileReadInOneOpen) {
  const fs::path dir = fs::temp_directory_path() / ("zpl-regular-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "f.json";
  std::ofstream(file, std::ios::binary) << std::string("{\"a\":\0}", 7);
  fs::create_symlink(file, dir / "link.json");
  fs::create_symlink(dir, dir / "dir-link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "empty.json", std::ios::binary);

  struct Case {
    fs::path path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {file, std::string("{\"a\":\0}", 7)},
      {dir / "link.json", std::string("{\"a\":\0}", 7)},
      {dir / "empty.json", std::string()},
      {dir, std::nullopt},
      {dir / "dir-link", std::nullopt},
      {dir / "missing", std::nullopt},
      {dir / "fifo", std::nullopt},
      {"/dev/null", std::nullopt},
      {"", std::nullopt},
      {"/proc/self/mem", std::nullopt},  // regular, but its read fails at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(platform::read_regular_file(c.path.string()), c.expected);
  }
  fs::remove_all(dir);
}

// A file that must fail closed needs "nothing there" told apart from
// "there, but no bytes": only a missing path (or a file where a folder of
// the path should be) is absent.
TEST(Files, AbsentIsToldApartFromUnreadable) {
  const fs::path dir = fs::temp_directory_path() / ("zpl-present-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "f.json";
  std::ofstream(file, std::ios::binary) << "{}";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  using Status = platform::FileContent::Status;
  struct Case {
    fs::path path;
    Status status;
  };
  const Case cases[] = {
      {file, Status::read},
      {dir / "missing", Status::absent},
      {dir / "missing" / "f.json", Status::absent},
      {file / "f.json", Status::absent},  // ENOTDIR
      {"", Status::absent},
      {dir, Status::unreadable},
      {dir / "fifo", Status::unreadable},
      {"/dev/null", Status::unreadable},
      {"/proc/self/mem", Status::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const platform::FileContent content = platform::read_file_if_present(c.path.string());
    EXPECT_EQ(content.status, c.status);
    EXPECT_EQ(content.bytes, c.status == Status::read ? "{}" : "");
  }
  if (::geteuid() != 0) {
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(platform::read_file_if_present(file.string()).status, Status::unreadable);
  }
  fs::remove_all(dir);
}

// A size limit: a file of exactly the limit is read, one byte more is
// too large; a huge sparse file is turned down by its size, unread.
TEST(Files, AFileAboveTheLimitIsTooLargeAndNotRead) {
  const fs::path dir = fs::temp_directory_path() / ("zpl-limit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "f.json";
  using Status = platform::FileContent::Status;
  struct Case {
    std::size_t size;
    std::size_t limit;
    Status status;
  };
  const Case cases[] = {
      {0, 0, Status::read},         {1, 0, Status::too_large},
      {65536, 65536, Status::read}, {65537, 65536, Status::too_large},
      {16384, 16385, Status::read}, {16385, 16384, Status::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
    const platform::FileContent content = platform::read_file_if_present(file.string(), c.limit);
    EXPECT_EQ(content.status, c.status);
    EXPECT_EQ(content.bytes.size(), c.status == Status::read ? c.size : 0u);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc).close();
  fs::resize_file(file, std::uintmax_t{1} << 40);  // 1 TiB of holes: reading it would never end
  EXPECT_EQ(platform::read_file_if_present(file.string(), 65536).status, Status::too_large);
  fs::remove_all(dir);
}

// A file read for the administrators says why it is turned down, naming
// the first folder from the root that fails, or the link; a relative path
// is judged from the root too.
TEST(Files, TheAdministratorsFileNamesWhereItsPathFails) {
  const fs::path dir = fs::temp_directory_path() / ("zpl-walk-" + std::to_string(::getpid()));
  const fs::path sub = dir / "a" / "b";
  fs::create_directories(sub);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(sub / "p.json", std::ios::binary) << "{}";
  fs::create_symlink(sub / "p.json", sub / "link.json");
  fs::create_directory_symlink(sub, dir / "a" / "linked");
  using Status = platform::FileContent::Status;
  const auto judged = [](const fs::path& path) {
    return platform::read_file_if_present(path.string(), 100, platform::Writers::administrators);
  };
  struct Case {
    fs::path path;
    std::function<void()> make;
    Status status;
    std::string why;
  };
  const std::string a = (dir / "a").string();
  const Case cases[] = {
      {sub / "p.json", [] {}, Status::read, ""},
      {sub / "link.json", [] {}, Status::unprotected, "the file is a symbolic link"},
      {dir / "a" / "linked" / "p.json", [] {}, Status::unprotected,
       "the folder " + a + "/linked is a symbolic link"},
      {sub / "p.json",
       [&] { fs::permissions(dir / "a", fs::perms::others_write, fs::perm_options::add); },
       Status::unprotected,
       "the folder " + a + " is writable by its group or by others (mode 0757)"},
      {sub / "p.json",
       [&] {
         fs::permissions(dir / "a", fs::perms::others_write, fs::perm_options::remove);
         fs::permissions(sub, fs::perms::group_write, fs::perm_options::add);
       },
       Status::unprotected,
       "its folder " + sub.string() + " is writable by its group or by others (mode 0775)"},
      // A folder that fails is said before the file is looked for.
      {sub / "missing.json", [] {}, Status::unprotected, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    c.make();
    const platform::FileContent content = judged(c.path);
    EXPECT_EQ(content.status, c.status);
    if (!c.why.empty()) {
      EXPECT_EQ(content.why, c.why);
    }
  }
  fs::permissions(sub, fs::perms::group_write, fs::perm_options::remove);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(judged("a/b/p.json").status, Status::read);
  EXPECT_EQ(judged("a/linked/p.json").status, Status::unprotected);
  fs::current_path(cwd);
  fs::remove_all(dir);
}

TEST(ExecutablePath, AbsoluteWithLinksResolved) {
  const std::optional<std::string> path = platform::executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), fs::canonical("/proc/self/exe"));
  EXPECT_TRUE(fs::path(*path).is_absolute());
}

}  // namespace
