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
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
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

}  // namespace

FileContent read_file_if_present(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer; it is turned down below like any other non-file. It changes
  // nothing for a regular file. O_NOCTTY: a terminal is never adopted.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR: a file stands where a folder of the path should be, so
    // nothing can be at the path either.
    const bool nothing_there = errno == ENOENT || errno == ENOTDIR;
    return {nothing_there ? FileContent::Status::absent : FileContent::Status::unreadable, {}};
  }
  const OpenFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return {FileContent::Status::unreadable, {}};
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    return {FileContent::Status::too_large, {}};
  std::optional<std::string> bytes = read_at_most(fd, max_bytes);
  if (!bytes) return {FileContent::Status::unreadable, {}};
  // Grown while it was read: what was read is not the whole file.
  if (bytes->size() == max_bytes && larger_than(fd, max_bytes)) {
    return {FileContent::Status::too_large, {}};
  }
  return {FileContent::Status::read, std::move(*bytes)};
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
