// A machine in memory for the configuration program's tests: a registry,
// files and folders, the programs it runs and its output, with a failure
// that can be set on any change.
#pragma once

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/setup/machine.h"

namespace setup::test {

// An entry of an access list that lets `sid` do what `mask` holds.
inline platform::access::Entry allow(std::string sid, std::uint32_t mask) {
  return {platform::access::Entry::Kind::allow, 0, mask, std::move(sid)};
}

// Type codes kept in RegistryValue::type; read_string and read_multi_string give nullopt for a
// value of any other type, as for a missing one.
inline constexpr std::uint32_t REG_SZ_TYPE = 1;
inline constexpr std::uint32_t REG_MULTI_SZ_TYPE = 7;
inline constexpr std::uint32_t REG_DWORD_TYPE = 4;

// Each method that changes something calls change() before touching state, so a failure set
// through fail_at throws with the state as it was; reads never fail.
class FakeMachine final : public platform::Machine {
 public:
  // What changes: compared whole to show that a roll-back restored it.
  struct State {
    // Values per key are a vector rather than a map, so value_names lists them in the order first
    // written and a rewrite keeps its place.
    std::map<std::string, std::vector<std::pair<std::string, platform::RegistryValue>>> keys;
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    // The defaulted equality compares keys, files and folders; links, access, given and the logs
    // lie outside State and are not compared.
    friend bool operator==(const State&, const State&) = default;
    // PrintTo is the hook googletest calls to show a State in a failure message.
    friend void PrintTo(const State& state, std::ostream* os) {
      for (const auto& [key, values] : state.keys) {
        *os << "\n  key " << key;
        for (const auto& [name, value] : values) {
          *os << "\n    " << name << " (" << value.type << ") = " << value.bytes;
        }
      }
      for (const auto& [path, content] : state.files)
        *os << "\n  file " << path << " = " << content;
      for (const auto& folder : state.folders) *os << "\n  folder " << folder;
    }
  };
  State state;
  // Only ProgramData is set; env gives nullopt for any other name.
  std::map<std::string, std::string> environment{{"ProgramData", "C:\\ProgramData"}};
  std::vector<std::string> ran;  // "program arguments"
  int program_exit_code = 0;
  std::vector<std::string> out;
  std::vector<std::string> err;
  // The first change whose description ("write <key>\<name>", "replace
  // <path>", ...) contains this text fails with "Access is denied".
  std::string fail_at;

  // ProgramData starts as a folder so that need_folder lets files and folders be made directly
  // under it.
  FakeMachine() { state.folders = {"C:\\ProgramData"}; }

  bool key_exists(const std::string& key) override { return state.keys.contains(key); }

  std::vector<std::string> value_names(const std::string& key) override {
    std::vector<std::string> names;
    // A missing key gives an empty list, not an error.
    if (const auto k = state.keys.find(key); k != state.keys.end()) {
      for (const auto& [name, value] : k->second) names.push_back(name);
    }
    return names;
  }

  std::optional<platform::RegistryValue> read_value(const std::string& key,
                                                    const std::string& name) override {
    const auto k = state.keys.find(key);
    if (k == state.keys.end()) return std::nullopt;
    for (const auto& [n, value] : k->second) {
      if (n == name) return value;
    }
    return std::nullopt;
  }

  std::optional<std::string> read_string(const std::string& key, const std::string& name) override {
    const auto value = read_value(key, name);
    if (!value || value->type != REG_SZ_TYPE) return std::nullopt;
    return value->bytes;
  }

  std::optional<std::vector<std::string>> read_multi_string(const std::string& key,
                                                            const std::string& name) override {
    const auto value = read_value(key, name);
    if (!value || value->type != REG_MULTI_SZ_TYPE) return std::nullopt;
    std::vector<std::string> texts;
    std::string_view rest = value->bytes;
    // Splits at each NUL and stops at an empty string or when no NUL is left: "a\0b\0\0" gives a
    // and b, "a\0\0b\0\0" gives only a, and text after the last NUL is dropped.
    for (std::size_t end; (end = rest.find('\0')) != 0 && end != std::string_view::npos;
         rest.remove_prefix(end + 1)) {
      texts.emplace_back(rest.substr(0, end));
    }
    return texts;
  }

  void write_value(const std::string& key, const std::string& name,
                   const platform::RegistryValue& value) override {
    // create_key adds the key and every parent key before the value is stored.
    change("write " + key + "\\" + name);
    create_key(key);
    auto& values = state.keys[key];
    // An existing name is overwritten in place, so its position in value_names is kept.
    for (auto& [n, v] : values) {
      if (n == name) {
        v = value;
        return;
      }
    }
    values.emplace_back(name, value);
  }

  void write_string(const std::string& key, const std::string& name,
                    const std::string& text) override {
    write_value(key, name, {REG_SZ_TYPE, text});
  }

  void write_multi_string(const std::string& key, const std::string& name,
                          const std::vector<std::string>& texts) override {
    std::string bytes;
    for (const std::string& text : texts) bytes += text + '\0';
    // Each text ends with a NUL and the list with one more: {a, b} gives "a\0b\0\0", and an empty
    // list gives "\0", which read_multi_string reads back as empty.
    write_value(key, name, {REG_MULTI_SZ_TYPE, bytes + '\0'});
  }

  void delete_value(const std::string& key, const std::string& name) override {
    // A missing key or name changes nothing but still passes through the failure check.
    change("delete " + key + "\\" + name);
    const auto k = state.keys.find(key);
    if (k == state.keys.end()) return;
    std::erase_if(k->second, [&](const auto& entry) { return entry.first == name; });
  }

  void delete_key_if_empty(const std::string& key) override {
    change("delete key " + key);
    const auto k = state.keys.find(key);
    // A key with values or subkeys is kept without error; the change check runs first, so fail_at
    // can fail even a call that would delete nothing.
    if (k == state.keys.end() || !k->second.empty() || has_subkeys(key)) return;
    state.keys.erase(k);
  }

  void delete_key_tree(const std::string& key) override {
    change("delete tree " + key);
    std::erase_if(state.keys, [&](const auto& entry) {
      // Matching the key plus a backslash removes its subkeys without touching a sibling whose
      // name merely starts with the same text.
      return entry.first == key || entry.first.starts_with(key + "\\");
    });
  }

  bool file_exists(const std::string& path) override { return state.files.contains(path); }
  bool directory_exists(const std::string& path) override { return state.folders.contains(path); }
  // links is separate from folders and is not re-keyed by move_directory.
  bool is_link(const std::string& path) override { return links.contains(path); }
  // Folders of `state.folders` that are links (junctions) made by someone.
  std::set<std::string> links;

  std::optional<std::string> read_file(const std::string& path) override {
    const auto f = state.files.find(path);
    if (f == state.files.end()) return std::nullopt;
    return f->second;
  }

  void replace_file(const std::string& path, std::string_view bytes) override {
    change("replace " + path);
    // The parent folder must exist; the file is then created or its bytes replaced.
    need_folder(path);
    state.files[path] = std::string(bytes);
  }

  void move_file(const std::string& from, const std::string& to) override {
    change("move " + from);
    const auto f = state.files.find(from);
    // A missing source throws with code 2; an existing destination is overwritten and its folder
    // is not checked.
    if (f == state.files.end()) throw platform::OsError(2, "cannot move " + from);
    state.files[to] = f->second;
    state.files.erase(from);
  }

  void copy_file(const std::string& from, const std::string& to) override {
    change("copy " + from);
    const auto f = state.files.find(from);
    if (f == state.files.end()) throw platform::OsError(2, "cannot copy " + from);
    state.files[to] = f->second;
  }

  void touch_file(const std::string& path) override {
    change("touch " + path);
    need_folder(path);
    // try_emplace makes an empty file but leaves an existing file's bytes alone.
    state.files.try_emplace(path);
  }

  void delete_file(const std::string& path) override {
    change("delete file " + path);
    state.files.erase(path);
  }

  void create_directory(const std::string& path) override {
    change("create folder " + path);
    need_folder(path);
    // Creating a folder that exists does nothing here, unlike create_private_directory, which
    // throws.
    state.folders.insert(path);
  }

  void create_private_directory(const std::string& path) override {
    change("create private folder " + path);
    need_folder(path);
    if (state.folders.contains(path) || state.files.contains(path)) {
      throw platform::OsError(183, "cannot create " + path + ": it exists");
    }
    state.folders.insert(path);
    // Dropping any access entry makes folder_access report the default administrators' list, and
    // private_made records that the folder was made this way.
    access.erase(path);
    private_made.insert(path);
  }

  void give_to_administrators(const std::string& path) override {
    change("give " + path);
    if (!state.folders.contains(path)) throw platform::OsError(2, "cannot open " + path);
    // Only a folder with its own access entry gets a new owner; without one, folder_access already
    // reports the administrators' SID.
    if (const auto a = access.find(path); a != access.end()) a->second.owner = "S-1-5-32-544";
    given.insert(path);
  }
  // Folders whose owner was made the Administrators.
  std::set<std::string> given;

  // Moves the folder and everything in it.
  void move_directory(const std::string& from, const std::string& to) override {
    change("move folder " + from);
    // A held-open folder fails before the existence checks, with code 32.
    if (held_open.contains(from)) {
      throw platform::OsError(32, "cannot move " + from + ": it is being used by another process");
    }
    if (!state.folders.contains(from) || state.folders.contains(to) || state.files.contains(to)) {
      throw platform::OsError(183, "cannot move " + from + " to " + to);
    }
    const auto moved = [&](const std::string& p) {
      // A path moves if it equals from or lies under from plus a backslash: moving C:\A to C:\B
      // turns C:\A\f into C:\B\f and leaves C:\AB alone.
      return p == from ? to : p.starts_with(from + "\\") ? to + p.substr(from.size()) : p;
    };
    std::set<std::string> folders;
    for (const std::string& f : state.folders) folders.insert(moved(f));
    state.folders = std::move(folders);
    std::map<std::string, std::string> files;
    for (auto& [p, content] : state.files) files[moved(p)] = std::move(content);
    state.files = std::move(files);
    std::map<std::string, platform::FolderAccess> kept;
    // Access entries move with their folders; given, private_made, links and held_open keep their
    // old paths.
    for (auto& [p, a] : access) kept[moved(p)] = std::move(a);
    access = std::move(kept);
  }

  // A folder that is not in `access` is the administrators' alone.
  std::optional<platform::FolderAccess> folder_access(const std::string& path) override {
    if (const auto a = access.find(path); a != access.end()) return a->second;
    // The default has the administrators' SID as owner, the flag set to true and three allow
    // entries, the same for every such folder.
    return platform::FolderAccess{"S-1-5-32-544",
                                  true,
                                  {allow("S-1-5-18", 0x1f01ff), allow("S-1-5-32-544", 0x1f01ff),
                                   allow("S-1-5-32-545", 0x1200a9)}};
  }
  std::string own_account() override { return "S-1-5-21-1-2-3-500"; }
  // Folders' owners and access lists, when not the administrators' alone.
  std::map<std::string, platform::FolderAccess> access;
  // Folders that someone holds open, so that they cannot be moved.
  std::set<std::string> held_open;
  // Folders made with the administrators' access list from the start.
  std::set<std::string> private_made;

  void remove_directory_if_empty(const std::string& path) override {
    change("remove folder " + path);
    const std::string inside = path + "\\";
    const auto holds = [&](const std::string& p) { return p.starts_with(inside); };
    // Nothing happens, and nothing is thrown, when any folder or file lies under the path; only an
    // empty folder is removed.
    if (std::any_of(state.folders.begin(), state.folders.end(), holds)) return;
    for (const auto& [p, content] : state.files) {
      if (holds(p)) return;
    }
    state.folders.erase(path);
  }

  void append_line(const std::string& path, std::string_view line) noexcept override {
    // No change() here, so fail_at never stops logging; each line ends with CR LF, and log_files
    // sits outside State so a roll-back comparison ignores it.
    log_files[path] += std::string(line) + "\r\n";
  }

  int run_system_program(const std::string& program, const std::string& arguments,
                         std::string& output) override {
    // change() comes first, so a run that fail_at stops is not added to ran; the output is always
    // the same line and the result is program_exit_code.
    change("run " + program + " " + arguments);
    ran.push_back(program + " " + arguments);
    output = "processed 1 file\r\n";
    return program_exit_code;
  }

  std::optional<std::string> env(const std::string& name) override {
    const auto e = environment.find(name);
    if (e == environment.end()) return std::nullopt;
    return e->second;
  }
  void write_stdout(std::string_view line) noexcept override { out.emplace_back(line); }
  void write_stderr(std::string_view line) noexcept override { err.emplace_back(line); }

  // Log files apart from the state: a roll-back keeps its log.
  std::map<std::string, std::string> log_files;

 private:
  void change(const std::string& what) {
    // An empty fail_at turns failures off; otherwise it is a substring test, so "write" fails the
    // first write of any value.
    if (!fail_at.empty() && what.find(fail_at) != std::string::npos) {
      throw platform::OsError(5, "cannot " + what + ": Access is denied");
    }
  }
  void create_key(const std::string& key) {
    // Adds each prefix that ends before a backslash: for A\B\C it adds A, then A\B, then A\B\C,
    // leaving existing keys and their values as they are.
    for (std::size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) {
      state.keys.try_emplace(key.substr(0, at));
    }
    state.keys.try_emplace(key);
  }
  bool has_subkeys(const std::string& key) const {
    const std::string inside = key + "\\";
    return std::any_of(state.keys.begin(), state.keys.end(),
                       [&](const auto& entry) { return entry.first.starts_with(inside); });
  }
  void need_folder(const std::string& path) const {
    // The folder is the text before the last backslash; for a path with none, the whole path is
    // the folder that must exist.
    const std::string folder = path.substr(0, path.rfind('\\'));
    if (!state.folders.contains(folder)) {
      throw platform::OsError(3, "The system cannot find the path specified: " + path);
    }
  }
};

}  // namespace setup::test
