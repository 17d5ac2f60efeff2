// The configuration program's machine on Windows, for its own source files
// only: the registry (registry_windows.cpp), files and the system's
// programs (files_windows.cpp), the rest (machine_windows.cpp).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/setup/machine.h"

namespace platform::machine_windows {

// Throws OsError: `what` and the system's text for `code`.
[[noreturn]] void fail(const std::string& what, DWORD code);

using platform::Handle;

// Registry members work on key paths under HKEY_LOCAL_MACHINE; a missing key or value reads as
// false, nullopt or an empty list, and any other system failure throws OsError through fail,
// carrying the system's message text.
class WindowsMachine final : public Machine {
 public:
  // Also throws, rather than returning false, when the key exists but cannot be opened for query.
  bool key_exists(const std::string& key) override;
  // Names come in the registry's own enumeration order; a missing key gives an empty list.
  std::vector<std::string> value_names(const std::string& key) override;
  std::optional<RegistryValue> read_value(const std::string& key, const std::string& name) override;
  // Nullopt also when the value's type is neither REG_SZ nor REG_EXPAND_SZ; the text comes back
  // without trailing NULs, and an expandable string is not expanded.
  std::optional<std::string> read_string(const std::string& key, const std::string& name) override;
  std::optional<std::vector<std::string>> read_multi_string(const std::string& key,
                                                            const std::string& name) override;
  // Creates the key, and any missing parent keys, before writing.
  void write_value(const std::string& key, const std::string& name,
                   const RegistryValue& value) override;
  void write_string(const std::string& key, const std::string& name,
                    const std::string& text) override;
  void write_multi_string(const std::string& key, const std::string& name,
                          const std::vector<std::string>& texts) override;
  // A missing key or value is not an error, so deleting twice is harmless.
  void delete_value(const std::string& key, const std::string& name) override;
  // Removes the key only while it has neither subkeys nor values.
  void delete_key_if_empty(const std::string& key) override;
  void delete_key_tree(const std::string& key) override;
  bool file_exists(const std::string& path) override;
  bool directory_exists(const std::string& path) override;
  bool is_link(const std::string& path) override;
  std::optional<std::string> read_file(const std::string& path) override;
  void replace_file(const std::string& path, std::string_view bytes) override;
  void move_file(const std::string& from, const std::string& to) override;
  void copy_file(const std::string& from, const std::string& to) override;
  void touch_file(const std::string& path) override;
  void delete_file(const std::string& path) override;
  void create_directory(const std::string& path) override;
  void create_private_directory(const std::string& path) override;
  void give_to_administrators(const std::string& path) override;
  void move_directory(const std::string& from, const std::string& to) override;
  std::optional<FolderAccess> folder_access(const std::string& path) override;
  std::string own_account() override;
  void remove_directory_if_empty(const std::string& path) override;
  void append_line(const std::string& path, std::string_view line) noexcept override;
  int run_system_program(const std::string& program, const std::string& arguments,
                         std::string& output) override;
  // Reads the process environment through platform::get_env.
  std::optional<std::string> env(const std::string& name) override;
  // Appends CRLF to the line. It writes UTF-16 to a console and UTF-8 bytes otherwise, and drops
  // the line silently on any failure.
  void write_stdout(std::string_view line) noexcept override;
  void write_stderr(std::string_view line) noexcept override;
};

}  // namespace platform::machine_windows
