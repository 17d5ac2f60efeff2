// What the configuration program reads and changes on the machine: the
// registry (HKEY_LOCAL_MACHINE, the 64-bit view), files and folders, the
// system's own programs, its environment and its output. One interface, so
// that everything above it is written once and tested on Linux against a
// machine in memory; *_windows.cpp beside it are the real one.
//
// Keys are paths below HKLM ("Software\\Halvora\\PrintAgent"); texts are
// UTF-8. Every change throws OsError (errors.h) naming what failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access_rule.h"

namespace platform {

// A registry value as stored: its type (REG_SZ, REG_MULTI_SZ, ...) and its
// bytes, unchanged, so that it can be saved and put back exactly.
struct RegistryValue {
  std::uint32_t type = 0;
  std::string bytes;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// A folder's owner and access list as Windows keeps them: the agent's
// record of a security descriptor (access_rule.h).
using FolderAccess = access::Descriptor;

class Machine {
 public:
  virtual ~Machine() = default;

  [[nodiscard]] virtual bool key_exists(const std::string& key) = 0;
  // The key's value names; none when the key is missing.
  [[nodiscard]] virtual std::vector<std::string> value_names(const std::string& key) = 0;
  // nullopt when the key or the value is missing.
  [[nodiscard]] virtual std::optional<RegistryValue> read_value(const std::string& key,
                                                                const std::string& name) = 0;
  // A REG_SZ or REG_EXPAND_SZ value's text; nullopt when missing or of
  // another type.
  [[nodiscard]] virtual std::optional<std::string> read_string(const std::string& key,
                                                               const std::string& name) = 0;
  // A REG_MULTI_SZ value's texts; nullopt when missing or of another type.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> read_multi_string(
      const std::string& key, const std::string& name) = 0;
  // These create the key (and its parents) when it is missing.
  virtual void write_value(const std::string& key, const std::string& name,
                           const RegistryValue& value) = 0;
  virtual void write_string(const std::string& key, const std::string& name,
                            const std::string& text) = 0;
  virtual void write_multi_string(const std::string& key, const std::string& name,
                                  const std::vector<std::string>& texts) = 0;
  // A value or key that is already gone is no error.
  virtual void delete_value(const std::string& key, const std::string& name) = 0;
  // Only when it holds neither values nor subkeys.
  virtual void delete_key_if_empty(const std::string& key) = 0;
  virtual void delete_key_tree(const std::string& key) = 0;

  // Paths are absolute Windows paths.
  [[nodiscard]] virtual bool file_exists(const std::string& path) = 0;
  [[nodiscard]] virtual bool directory_exists(const std::string& path) = 0;
  // Whether the path itself is a link (a reparse point: a junction or a
  // symbolic link), whatever it points to.
  [[nodiscard]] virtual bool is_link(const std::string& path) = 0;
  // nullopt when missing or unreadable.
  [[nodiscard]] virtual std::optional<std::string> read_file(const std::string& path) = 0;
  // Writes `bytes` to a new temporary file beside `path`, owned by the
  // Administrators (whatever the token's default owner is), flushes it to
  // disk, then moves it over `path`: a reader finds the old file or the new
  // one, whole, never a part.
  virtual void replace_file(const std::string& path, std::string_view bytes) = 0;
  // Moves over an existing `to`.
  virtual void move_file(const std::string& from, const std::string& to) = 0;
  virtual void copy_file(const std::string& from, const std::string& to) = 0;
  // Creates an empty file unless one exists.
  virtual void touch_file(const std::string& path) = 0;
  // A missing file is no error.
  virtual void delete_file(const std::string& path) = 0;
  // One level; an existing folder is no error.
  virtual void create_directory(const std::string& path) = 0;
  // One level, owned by the Administrators and with their access list from
  // the start (SYSTEM and the Administrators full control, the users and
  // LocalService read, passed on to what is made inside), so that no one
  // else ever holds it open; fails when anything has that name already, or
  // when this program may not name the Administrators as owner.
  virtual void create_private_directory(const std::string& path) = 0;
  // Makes the Administrators the owner of an existing folder, its access
  // list unchanged.
  virtual void give_to_administrators(const std::string& path) = 0;
  // Renames a folder (a link itself, not what it points to) on the same
  // volume; fails when `to` exists or something holds `from` open so that
  // it cannot move.
  virtual void move_directory(const std::string& from, const std::string& to) = 0;
  // nullopt when they cannot be read.
  [[nodiscard]] virtual std::optional<FolderAccess> folder_access(const std::string& path) = 0;
  // The account that this program runs as, as a SID text.
  [[nodiscard]] virtual std::string own_account() = 0;
  // Leaves a folder that still holds anything, or is missing.
  virtual void remove_directory_if_empty(const std::string& path) = 0;
  // Appends one line and a CRLF; never throws (a log must not end a step).
  virtual void append_line(const std::string& path, std::string_view line) noexcept = 0;

  // Runs `program` from the system folder with `arguments` as the rest of
  // its command line, waits for it, and gives its exit code; `output` gets
  // what it wrote on standard output and error. Throws OsError when it
  // cannot start.
  virtual int run_system_program(const std::string& program, const std::string& arguments,
                                 std::string& output) = 0;

  [[nodiscard]] virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual void write_stdout(std::string_view line) noexcept = 0;
  virtual void write_stderr(std::string_view line) noexcept = 0;
};

// The machine that this program runs on.
[[nodiscard]] std::unique_ptr<Machine> local_machine();

// This process's command line after the program's name, unchanged (the
// parameters' own rules split it, not the C runtime's).
[[nodiscard]] std::string command_line_arguments();

}  // namespace platform
