// POSIX environment, paths, files, console and threads.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace platform {

const char PATH_SEPARATOR = '/';

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> executable_path() {
  // Linux: /proc/self/exe names the running file. The kernel's text is
  // already absolute with every link resolved, which realpath would only
  // confirm one component at a time. Its odd forms (a deleted file's
  // " (deleted)", a file outside the process's root) go to realpath, which
  // turns them down.
  constexpr std::string_view DELETED = " (deleted)";
  char link[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof link && link[0] == '/') {
    const std::string_view text(link, static_cast<std::size_t>(n));
    if (!text.ends_with(DELETED)) return std::string(text);
  }
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool is_regular_file(const std::string& path) noexcept {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// Closes the descriptor it holds when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Reads from `fd` to its end, but never more than `max_bytes`; nullopt
// when a read fails (a read cut short is no reading).
std::optional<std::string> read_at_most(int fd, std::size_t max_bytes) {
  std::string content;
  char buffer[16384];
  while (content.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes - content.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return content;
}

bool larger_than(int fd, std::size_t max_bytes) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes;
}

// Why a file or folder (`what`) is not the administrators' alone: an owner
// other than root or this process's user, or a group or others that may
// write to it. (An access list that grants a named user writing shows in
// the group bits, which then hold its mask.) A folder that everyone may
// write but that has the sticky bit and is root's, as /tmp, is no way in:
// there only an entry's owner may rename or remove it.
std::optional<std::string> not_administrators(const struct stat& info, const std::string& what) {
  const uid_t own = ::geteuid();
  if (info.st_uid != 0 && info.st_uid != own) {
    return what + " is owned by user ID " + std::to_string(info.st_uid) +
           ", not by root or the agent's own user (ID " + std::to_string(own) + ")";
  }
  const bool sticky_root =
      S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_root) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return what + " is writable by its group or by others (mode " + mode + ")";
  }
  return std::nullopt;
}

bool nothing_there(int error) {
  // ENOTDIR: a file stands where a folder of the path should be, so
  // nothing can be at the path either.
  return error == ENOENT || error == ENOTDIR;
}

FileContent failed_open(int error) {
  return {
      nothing_there(error) ? FileContent::Status::absent : FileContent::Status::unreadable, {}, {}};
}

FileContent unprotected(std::string why) {
  return {FileContent::Status::unprotected, {}, std::move(why)};
}

// `name` in the folder open at `dir`, never through a link: nullopt with
// errno set when it cannot be opened, ELOOP among the reasons for a link
// (which O_PATH would open as the link itself, so it is asked apart).
std::optional<OpenFile> open_unlinked(int dir, const std::string& name, int flags) {
  struct stat link {};
  if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
    errno = ELOOP;
    return std::nullopt;
  }
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  return std::optional<OpenFile>(std::in_place, fd);
}

// The path's folders from the root down, each opened through the one above
// it without following a link and judged on its open descriptor, so that
// whoever may rename or replace any folder on the way could pass another
// file: the folder open at the end holds the file; or why not.
struct Walked {
  std::optional<OpenFile> folder;
  std::optional<FileContent> failed;
  std::string name;  // the file's, within the folder
};
Walked walk_to_folder(const std::string& path) {
  Walked walked;
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      walked.failed = FileContent{FileContent::Status::unreadable, {}, {}};
      return walked;
    }
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= absolute.size();) {
    const std::size_t slash = std::min(absolute.find('/', at), absolute.size());
    std::string part = absolute.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = slash + 1;
  }
  if (parts.empty() || absolute.back() == '/') {
    walked.failed = FileContent{FileContent::Status::absent, {}, {}};
    return walked;
  }
  walked.name = parts.back();
  parts.pop_back();
  const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    walked.failed = failed_open(errno);
    return walked;
  }
  walked.folder.emplace(root);
  std::string shown = "/";
  for (std::size_t i = 0;; ++i) {
    struct stat info {};
    if (::fstat(walked.folder->get(), &info) != 0) {
      walked.failed = FileContent{FileContent::Status::unreadable, {}, {}};
      return walked;
    }
    const std::string what = i == parts.size() ? "its folder " + shown : "the folder " + shown;
    if (std::optional<std::string> why = not_administrators(info, what)) {
      walked.failed = unprotected(std::move(*why));
      return walked;
    }
    if (i == parts.size()) return walked;
    std::optional<OpenFile> next =
        open_unlinked(walked.folder->get(), parts[i], O_PATH | O_DIRECTORY | O_CLOEXEC);
    shown += (shown.size() > 1 ? "/" : "") + parts[i];
    if (!next) {
      if (errno == ELOOP) {
        walked.failed = unprotected("the folder " + shown + " is a symbolic link");
      } else {
        walked.failed = failed_open(errno);
      }
      return walked;
    }
    walked.folder = std::move(next);
  }
}

}  // namespace

FileContent read_file_if_present(const std::string& path, std::size_t max_bytes, Writers writers) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer; it is turned down below like any other non-file. It changes
  // nothing for a regular file. O_NOCTTY: a terminal is never adopted.
  constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  std::optional<OpenFile> file;
  if (writers == Writers::administrators) {
    // Every folder first, and the file through the last: the folders judged
    // are the ones the file was found in, whatever is renamed meanwhile.
    Walked walked = walk_to_folder(path);
    if (walked.failed) return std::move(*walked.failed);
    file = open_unlinked(walked.folder->get(), walked.name, FLAGS);
    if (!file && errno == ELOOP) return unprotected("the file is a symbolic link");
  } else {
    const int fd = ::open(path.c_str(), FLAGS);
    if (fd >= 0) file.emplace(fd);
  }
  if (!file) return failed_open(errno);
  const int fd = file->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return {FileContent::Status::unreadable, {}, {}};
  if (writers == Writers::administrators) {
    if (std::optional<std::string> why = not_administrators(info, "the file"))
      return unprotected(std::move(*why));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    return {FileContent::Status::too_large, {}, {}};
  std::optional<std::string> bytes = read_at_most(fd, max_bytes);
  if (!bytes) return {FileContent::Status::unreadable, {}, {}};
  // Grown while it was read: what was read is not the whole file.
  if (bytes->size() == max_bytes && larger_than(fd, max_bytes)) {
    return {FileContent::Status::too_large, {}, {}};
  }
  return {FileContent::Status::read, std::move(*bytes), {}};
}

namespace {

// One write per line, so that reports from two threads never interleave.
void write_line(std::FILE* stream, std::string_view utf8) noexcept {
  try {
    std::string line(utf8);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  } catch (...) {
    // Out of memory: the line is lost, the agent goes on.
  }
}

void* run_thread(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

void write_stdout_line(std::string_view utf8) { write_line(stdout, utf8); }
void write_stderr_line(std::string_view utf8) noexcept { write_line(stderr, utf8); }

void keep_freed_memory() noexcept {
  // glibc: a body buffer or job of up to 512 KiB is above the first mmap
  // threshold, so each one was mapped and unmapped again, and a thread's
  // arena trims what it frees. Fixed thresholds (which also stop glibc's
  // own adjusting) keep both in the arenas.
  constexpr int MMAP_THRESHOLD = 1 << 20;
  constexpr int TRIM_THRESHOLD = 2 << 20;
  ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  ::mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
}

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) noexcept {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attributes, stack_bytes);
  std::function<void()>* raw = nullptr;
  try {
    raw = new std::function<void()>(std::move(body));
  } catch (...) {
    ::pthread_attr_destroy(&attributes);
    return false;
  }
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attributes, run_thread, raw);
  ::pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete raw;
    return false;
  }
  return true;
}

}  // namespace platform
