// Environment, executable path, files, console and threads.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The platform's path separator ("/" or "\").
extern const char PATH_SEPARATOR;

// The value of an environment variable as UTF-8, matched by name as the
// system matches names (without regard to case on Windows). An existing
// variable with an empty value gives "".
[[nodiscard]] std::optional<std::string> get_env(const std::string& name);

// The running executable's path, absolute, links resolved; nullopt when it
// cannot be found.
[[nodiscard]] std::optional<std::string> executable_path();

// True only for an existing regular file (or a link to one); false for
// anything else, including a status that cannot be determined.
[[nodiscard]] bool is_regular_file(const std::string& path) noexcept;

// The whole file's bytes when `path` names a regular file (or a link to
// one) that opens and reads to its end, with why no bytes came otherwise:
// `absent` when nothing is at the path (it, or a folder on it, does not
// exist); `too_large` when the file holds more than `max_bytes` (no more
// than `max_bytes` are read, none when its size says so at once);
// `unreadable` for anything else (no right to open it, a directory, a
// device, a pipe, a read cut short). A file that must fail closed when it
// cannot be read needs the two apart. One open, and the file's type is
// taken from the open file, without a second lookup of the path.
//
// With `Writers::administrators`, a file that is there is read only when
// it and the folders above it can have been written by the machine's
// administrators alone, and no link is on the way; else it is
// `unprotected`, with why in `why`:
// POSIX: the file and every folder up to the root (a relative path is
// taken from the current folder) owned by root or by this process's own
// user and writable by neither group nor others, except a folder that has
// the sticky bit and is root's (as /tmp); no symbolic link among them;
// Windows: the file and the two folders above it (%ProgramData%\Halvora
// and PrintAgent) each owned by the Administrators or SYSTEM, and no one
// else allowed to write, delete or change its access (access_rule.h); no
// reparse point (link, junction) among them.
// On both, each folder is opened through the one above it and the file
// through the last, and each is judged on its open handle: the folders
// judged are the folders read.
enum class Writers { anyone, administrators };
struct FileContent {
  enum class Status { read, absent, too_large, unreadable, unprotected };
  Status status = Status::absent;
  std::string bytes;  // when read
  std::string why;    // when unprotected
};
[[nodiscard]] FileContent read_file_if_present(
    const std::string& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max(),
    Writers writers = Writers::anyone);

// read_file_if_present for a reader to whom every failure is the same:
// nullopt when no bytes came.
[[nodiscard]] inline std::optional<std::string> read_regular_file(const std::string& path) {
  FileContent file = read_file_if_present(path);
  if (file.status != FileContent::Status::read) return std::nullopt;
  return std::move(file.bytes);
}

// Writes one UTF-8 line (a line break is added) and flushes it at once. A
// character that the console cannot show never ends the program.
void write_stdout_line(std::string_view utf8);
void write_stderr_line(std::string_view utf8) noexcept;

// Lets the memory allocator keep what connection threads free for the next
// ones, up to a few MiB, instead of handing it back to the system at once:
// every page handed back costs a page fault when the next request touches
// it again. Call once, before the first connection thread.
void keep_freed_memory() noexcept;

// Starts a detached thread with a small stack. false when it cannot start.
[[nodiscard]] bool start_detached_thread(std::function<void()> body,
                                         std::size_t stack_bytes) noexcept;

}  // namespace platform
