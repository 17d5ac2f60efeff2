#include "setup/steps.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/policy.h"
#include "platform/access_rule.h"
#include "platform/errors.h"
#include "setup/access.h"
#include "setup/contents.h"

namespace setup {

namespace {

using platform::Machine;

const std::string& STATE = STATE_KEY;
const std::string& WRITTEN = WRITTEN_KEY;
const std::string& PENDING = PENDING_KEY;
const std::string& UNDO = UNDO_KEY;
const std::string& SERVICE = SERVICE_KEY;
constexpr std::string_view BACKUP_SUFFIX = ".setup-old";
// A folder moved aside: ...\Halvora.moved-by-setup-1, the first free number.
constexpr std::string_view MOVED_SUFFIX = ".moved-by-setup-";

// The journal's value names in UNDO_KEY and what they hold.
const std::string VENDOR_FOLDER = "vendor_folder";       // "created"
const std::string VENDOR_FOLDER_MOVED = "vendor_moved";  // where it went
const std::string DATA_FOLDER = "data_folder";           // "created"
const std::string DATA_FOLDER_MOVED = "data_moved";      // where it went
const std::string LOG_FILE = "log";                      // "created"
const std::string OLD_LOG_FILE = "old_log";              // "created"
const std::string CONFIG = "config";                     // "created" or "replaced"
const std::string POLICY = "policy";                     // "created" or "replaced"
const std::string ENVIRONMENT = "environment";           // "absent" or "saved"
const std::string ENVIRONMENT_BEFORE = "environment_before";

// Well-known SIDs, so that no account name depends on the system's language.
constexpr std::string_view SID_LOCAL_SERVICE = "*S-1-5-19";

const std::string ENVIRONMENT_VALUE = "Environment";
// The record that a policy is required, in STATE_KEY: it outlasts the
// service, which an MSI upgrade replaces, so that the next configuration
// keeps the requirement (the MSI reads it back into REQUIRE_POLICY).
const std::string REQUIRED = "RequirePolicy";
const std::string REQUIRED_JOURNAL = "require_policy";  // "created"

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// icacls with fixed arguments and quoted paths; a refusal fails the step.
void icacls(Machine& machine, Log& log, const std::string& arguments) {
  std::string output;
  const int code = machine.run_system_program("icacls.exe", arguments, output);
  log.line("icacls " + arguments + ": exit code " + std::to_string(code) + " " + one_line(output));
  if (code != 0) throw StepError("icacls " + arguments + " failed (" + std::to_string(code) + ")");
}

// Either of our two folders, when it is missing, or when it was there
// before and is not the administrators' alone (a standard user may make
// folders in %ProgramData%, and would own them): that one is moved aside
// as it is and a new one is made, with the administrators' access list
// from the start. A folder that someone else may change is never changed
// in place: its maker may hold it open, or swap a link in, between our
// look and our change. The move and the making are noted first, so that a
// roll-back puts the folder back.
void take_folder(Machine& machine, Log& log, const std::string& path,
                 const std::string& created_journal, const std::string& moved_journal) {
  // A junction that a user made in %ProgramData% would point our folder at
  // one of theirs, which they could swap at will.
  if (machine.is_link(path)) {
    throw StepError(path +
                    " is a link (a junction or a symbolic link), which may point at a folder "
                    "that other users can change: remove it, then install again");
  }
  if (machine.directory_exists(path)) {
    const std::optional<platform::FolderAccess> access = machine.folder_access(path);
    const std::optional<std::string> why =
        access ? not_administrators_alone(*access, machine.own_account())
               : std::optional<std::string>("its access list cannot be read");
    if (!why) {
      log.line("The folder " + path +
               " was there before the installation and only the Administrators can change "
               "it: it is used as it is.");
      // Owned by TrustedInstaller or by the account that installs, it holds
      // no policy that the agent takes. A roll-back leaves the new owner:
      // it takes nothing from anyone, since only administrators could
      // change the folder anyway.
      if (!platform::access::owned_by_administrators(access->owner)) {
        machine.give_to_administrators(path);
        log.line("Its owner was " + access->owner + ": it is now the Administrators, as the " +
                 "agent requires of the policy's folder.");
      }
      return;
    }
    unsigned number = 1;
    const auto aside = [&] { return path + std::string(MOVED_SUFFIX) + std::to_string(number); };
    while (machine.directory_exists(aside()) || machine.file_exists(aside())) ++number;
    machine.write_string(UNDO, moved_journal, aside());
    try {
      machine.move_directory(path, aside());
    } catch (const std::exception& e) {
      throw StepError("the folder " + path +
                      " was there before the installation and not only the Administrators can "
                      "change it (" +
                      *why + "), and it cannot be moved aside (" + e.what() +
                      "); nothing in it was changed. Close what holds it open, or move it "
                      "away as an administrator, then install again");
    }
    log.line("The folder " + path + " was there before the installation and not only the " +
             "Administrators can change it (" + *why + "): it was moved aside to " + aside() +
             ", as it is, and a new one is made; nothing in it is used.");
  } else if (machine.file_exists(path)) {
    throw StepError(path +
                    " is a file, where the installation makes a folder: remove it, then "
                    "install again");
  }
  machine.write_string(UNDO, created_journal, "created");
  machine.create_private_directory(path);
  log.line("Made the folder " + path + ", owned by the Administrators.");
}

// Puts back what take_folder did: the new folder goes if it is empty (the
// roll-back of the other steps has emptied it), the old one comes back.
void undo_take_folder(Machine& machine, const std::string& path, const std::string& created_journal,
                      const std::string& moved_journal) {
  if (machine.read_string(UNDO, created_journal) == "created") {
    machine.remove_directory_if_empty(path);
  }
  machine.delete_value(UNDO, created_journal);
  if (const std::optional<std::string> aside = machine.read_string(UNDO, moved_journal)) {
    if (!machine.directory_exists(path) && machine.directory_exists(*aside)) {
      machine.move_directory(*aside, path);
    }
  }
  machine.delete_value(UNDO, moved_journal);
}

// Administrators and the system write, everyone reads; the service account
// may write its two log files and nothing else.
void data_folder(Machine& machine, Log& log, const DataPaths& paths) {
  if (paths.folder.find('"') != std::string::npos) {
    throw StepError("the data folder's path holds a quote: " + paths.folder);
  }
  take_folder(machine, log, paths.parent, VENDOR_FOLDER, VENDOR_FOLDER_MOVED);
  take_folder(machine, log, paths.folder, DATA_FOLDER, DATA_FOLDER_MOVED);
  // Inside a folder that only the administrators can change, a path names
  // what we made or kept: the log files may be changed by path.
  for (const auto& [journal_name, path] :
       {std::pair{LOG_FILE, paths.log}, {OLD_LOG_FILE, paths.old_log}}) {
    if (machine.file_exists(path)) continue;
    machine.write_string(UNDO, journal_name, "created");
    machine.touch_file(path);
  }
  icacls(machine, log, "\"" + paths.log + "\" /grant " + std::string(SID_LOCAL_SERVICE) + ":M");
  icacls(machine, log, "\"" + paths.old_log + "\" /grant " + std::string(SID_LOCAL_SERVICE) + ":M");
  log.line(
      "The data folders belong to the Administrators: the Administrators and SYSTEM have "
      "full control, the users and the service read, the service writes only its log.");
}

// A file of ours, written whole; an existing one is kept beside it until
// the configuration is committed or rolled back.
void write_file(Machine& machine, const std::string& journal_name, const std::string& path,
                const std::string& content) {
  if (machine.file_exists(path)) {
    machine.copy_file(path, path + std::string(BACKUP_SUFFIX));
    machine.write_string(UNDO, journal_name, "replaced");
  } else {
    machine.write_string(UNDO, journal_name, "created");
  }
  machine.replace_file(path, content);
}

void undo_file(Machine& machine, const std::string& journal_name, const std::string& path) {
  const std::optional<std::string> done = machine.read_string(UNDO, journal_name);
  if (!done) return;
  const std::string backup = path + std::string(BACKUP_SUFFIX);
  if (*done == "replaced" && machine.file_exists(backup)) {
    machine.move_file(backup, path);
  } else if (*done == "created") {
    machine.delete_file(path);
  }
  machine.delete_value(UNDO, journal_name);
}

// The service's environment (a list of NAME=value), with `entries` set in
// it by name; the other entries stay as they are.
void service_environment(Machine& machine, Log& log, const std::vector<std::string>& entries) {
  if (!machine.key_exists(SERVICE)) {
    // ZPL_PORT comes first when it is there: the parameter that needs it.
    const std::string what = entries.front().starts_with(PORT_VARIABLE)
                                 ? std::string("/PORT")
                                 : std::string(REQUIRE_VARIABLE);
    throw StepError("the service " + std::string(common::SERVICE_NAME) + " is not installed, so " +
                    what + " cannot be set");
  }
  const std::optional<platform::RegistryValue> before =
      machine.read_value(SERVICE, ENVIRONMENT_VALUE);
  if (before) {
    machine.write_value(UNDO, ENVIRONMENT_BEFORE, *before);
    machine.write_string(UNDO, ENVIRONMENT, "saved");
  } else {
    machine.write_string(UNDO, ENVIRONMENT, "absent");
  }
  std::vector<std::string> environment;
  for (const std::string& kept :
       machine.read_multi_string(SERVICE, ENVIRONMENT_VALUE).value_or(std::vector<std::string>{})) {
    const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
      return same_ignoring_case(variable_name(kept), variable_name(e));
    });
    if (!replaced) environment.push_back(kept);
  }
  for (const std::string& entry : entries) {
    environment.push_back(entry);
    log.line("Service environment: " + entry + ".");
  }
  machine.write_multi_string(SERVICE, ENVIRONMENT_VALUE, environment);
}

void undo_environment(Machine& machine) {
  const std::optional<std::string> done = machine.read_string(UNDO, ENVIRONMENT);
  if (!done) return;
  if (*done == "saved") {
    if (const std::optional<platform::RegistryValue> before =
            machine.read_value(UNDO, ENVIRONMENT_BEFORE)) {
      machine.write_value(SERVICE, ENVIRONMENT_VALUE, *before);
    }
  } else if (machine.key_exists(SERVICE)) {
    machine.delete_value(SERVICE, ENVIRONMENT_VALUE);
  }
  machine.delete_value(UNDO, ENVIRONMENT_BEFORE);
  machine.delete_value(UNDO, ENVIRONMENT);
}

bool listed(Machine& machine, const std::string& key, const std::string& entry) {
  for (const std::string& name : machine.value_names(key)) {
    const std::optional<std::string> text = machine.read_string(key, name);
    if (text && same_ignoring_case(*text, entry)) return true;
  }
  return false;
}

// Adds the entry unless the list has it already (from an earlier
// installation or from someone else), as the first unused number; a value
// of any type counts as used. Noted as pending before it is written, so
// that an interrupted write is undone as well.
void add_policy_entry(Machine& machine, Log& log, const std::string& key,
                      const std::string& entry) {
  if (listed(machine, key, entry)) return;
  std::vector<std::string> names = machine.value_names(key);
  unsigned number = 1;
  while (std::find(names.begin(), names.end(), std::to_string(number)) != names.end()) ++number;
  const std::string name = std::to_string(number);
  machine.write_string(PENDING, record_name(key, name), entry);
  machine.write_string(key, name, entry);
  log.line("Policy " + key + "\\" + name + " = " + entry);
}

bool is_host_name_list(const std::string& key) {
  const std::vector<PolicyList>& lists = policy_lists();
  return std::any_of(lists.begin(), lists.end(),
                     [&](const PolicyList& list) { return list.key == key && list.host_names; });
}

// Deletes each entry of the record that still holds what was recorded, then
// the list key if that left it empty, then the record.
void remove_recorded(Machine& machine, Log& log, const std::string& record) {
  for (const std::string& name : machine.value_names(record)) {
    const std::optional<std::string> written = machine.read_string(record, name);
    const auto where = split_record_name(name);
    if (written && where) {
      const auto& [key, value] = *where;
      if (machine.read_string(key, value) == written) {
        machine.delete_value(key, value);
        log.line("Removed the policy " + key + "\\" + value + " (" + *written + ").");
      }
      machine.delete_key_if_empty(key);
      // Firefox's list lives in a key of its own, which holds nothing else of ours.
      if (is_host_name_list(key)) machine.delete_key_if_empty(key.substr(0, key.rfind('\\')));
    }
    machine.delete_value(record, name);
  }
  machine.delete_key_tree(record);
}

void tidy_state(Machine& machine) {
  machine.delete_key_if_empty(STATE);
  machine.delete_key_if_empty(VENDOR_KEY);
}

void note_policy_in_place(Log& log, const std::string& bytes) {
  if (const std::optional<std::string> why = why_unusable_policy(bytes)) {
    log.line("The policy file in place cannot be used (" + *why + "): it is replaced.");
  } else {
    log.line("A policy file is in place: what no parameter names in it is kept.");
  }
}

// Uninstalling ends the requirement with the service; the record goes with
// the rest of STATE_KEY.
void forget_requirement(Machine& machine, Log& log) {
  const std::optional<std::vector<std::string>> environment =
      machine.read_multi_string(SERVICE, ENVIRONMENT_VALUE);
  if (!environment) return;
  std::vector<std::string> kept = *environment;
  std::erase_if(kept, [](const std::string& entry) {
    return same_ignoring_case(variable_name(entry), REQUIRE_VARIABLE);
  });
  if (kept.size() == environment->size()) return;
  machine.write_multi_string(SERVICE, ENVIRONMENT_VALUE, kept);
  log.line("Service environment: " + std::string(REQUIRE_VARIABLE) + " removed.");
}

bool pending_configuration(Machine& machine) {
  return machine.key_exists(UNDO) || machine.key_exists(PENDING);
}

}  // namespace

void Log::line(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    machine_.write_stdout(piece);
    if (to_stderr_) machine_.write_stderr(piece);
    if (file_) machine_.append_line(*file_, piece);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

DataPaths data_paths(Machine& machine) {
  const std::string base = common::setup_program_data(machine.env("ProgramData"));
  const auto in = [](const std::string& folder, std::string_view name) {
    return folder + "\\" + std::string(name);
  };
  DataPaths paths;
  paths.parent = in(base, common::VENDOR_FOLDER);
  paths.folder = in(paths.parent, common::PRODUCT_FOLDER);
  paths.config = in(paths.folder, common::CONFIG_NAME);
  paths.policy = in(paths.folder, common::POLICY_NAME);
  paths.log = in(paths.folder, common::LOG_NAME);
  paths.old_log = in(paths.folder, common::OLD_LOG_NAME);
  return paths;
}

void configure(const Params& params, Machine& machine, Log& log) {
  if (pending_configuration(machine)) {
    log.line("An earlier configuration was neither committed nor rolled back: it is kept.");
    commit(machine, log);
  }
  const DataPaths paths = data_paths(machine);
  data_folder(machine, log, paths);

  if (params.printer) {
    write_file(machine, CONFIG, paths.config, defaults_file(*params.printer));
    log.line("Wrote " + paths.config + ": " + params.printer->host + " port " +
             std::to_string(params.printer->port) + ".");
  } else {
    log.line("No /PRINTER: the defaults file is left as it is.");
  }

  const std::optional<std::string> policy_before = machine.read_file(paths.policy);
  if (const std::optional<std::string> policy = policy_file(params, policy_before)) {
    if (policy_before) note_policy_in_place(log, *policy_before);
    write_file(machine, POLICY, paths.policy, *policy);
    log.line("Wrote " + paths.policy + ": " + *policy);
  } else {
    log.line(
        "No /ALLOW_PRINTER, /ALLOW_PRINTER_NAME or /LOCK_ORIGINS: the policy file is left as "
        "it is.");
  }

  std::vector<std::string> entries;
  if (params.service_port)
    entries.push_back(std::string(PORT_VARIABLE) + "=" + std::to_string(*params.service_port));
  if (requires_policy(params) || machine.read_string(STATE, REQUIRED) == "1") {
    entries.push_back(std::string(REQUIRE_VARIABLE) + "=" + std::string(common::FLAG_ON));
    if (machine.read_string(STATE, REQUIRED) != "1") {
      machine.write_string(UNDO, REQUIRED_JOURNAL, "created");
      machine.write_string(STATE, REQUIRED, "1");
    }
    log.line("A policy is required: while " + paths.policy +
             " is missing or cannot be used, the agent refuses what it governs.");
  }
  if (!entries.empty()) service_environment(machine, log, entries);

  for (const std::string& origin : params.origins) {
    for (const PolicyList& list : policy_lists()) {
      add_policy_entry(machine, log, list.key, policy_entry(list, origin));
    }
  }
}

bool roll_back(Machine& machine, Log& log) {
  if (!pending_configuration(machine)) {
    log.line("Nothing to undo.");
    return true;
  }
  const DataPaths paths = data_paths(machine);
  bool whole = true;
  // In the reverse order of configure; each part apart, so that one that
  // fails leaves the others undone all the same.
  const auto attempt = [&](const char* what, auto&& undo) {
    try {
      undo();
    } catch (const std::exception& e) {
      log.line(std::string("error: cannot undo ") + what + ": " + e.what());
      whole = false;
    }
  };
  attempt("the browser policies", [&] { remove_recorded(machine, log, PENDING); });
  attempt("the service's environment", [&] {
    undo_environment(machine);
    if (machine.read_string(UNDO, REQUIRED_JOURNAL) == "created")
      machine.delete_value(STATE, REQUIRED);
    machine.delete_value(UNDO, REQUIRED_JOURNAL);
  });
  attempt("the policy file", [&] { undo_file(machine, POLICY, paths.policy); });
  attempt("the defaults file", [&] { undo_file(machine, CONFIG, paths.config); });
  attempt("the data folder", [&] {
    for (const auto& [journal_name, path] :
         {std::pair{LOG_FILE, paths.log}, {OLD_LOG_FILE, paths.old_log}}) {
      if (machine.read_string(UNDO, journal_name) == "created") machine.delete_file(path);
      machine.delete_value(UNDO, journal_name);
    }
    undo_take_folder(machine, paths.folder, DATA_FOLDER, DATA_FOLDER_MOVED);
    undo_take_folder(machine, paths.parent, VENDOR_FOLDER, VENDOR_FOLDER_MOVED);
  });
  if (whole) {
    machine.delete_key_tree(UNDO);
    tidy_state(machine);
    log.line("The configuration was undone.");
  }
  return whole;
}

void commit(Machine& machine, Log& log) {
  for (const std::string& name : machine.value_names(PENDING)) {
    if (const std::optional<std::string> entry = machine.read_string(PENDING, name)) {
      machine.write_string(WRITTEN, name, *entry);
    }
    machine.delete_value(PENDING, name);
  }
  machine.delete_key_tree(PENDING);
  const DataPaths paths = data_paths(machine);
  machine.delete_file(paths.config + std::string(BACKUP_SUFFIX));
  machine.delete_file(paths.policy + std::string(BACKUP_SUFFIX));
  machine.delete_key_tree(UNDO);
  tidy_state(machine);
  log.line("The configuration is kept.");
}

void remove(bool purge, Machine& machine, Log& log) {
  forget_requirement(machine, log);
  remove_recorded(machine, log, WRITTEN);
  remove_recorded(machine, log, PENDING);
  machine.delete_key_tree(STATE);
  machine.delete_key_if_empty(VENDOR_KEY);
  const DataPaths paths = data_paths(machine);
  machine.delete_file(paths.config + std::string(BACKUP_SUFFIX));
  machine.delete_file(paths.policy + std::string(BACKUP_SUFFIX));
  if (purge) {
    machine.delete_file(paths.config);
    machine.delete_file(paths.policy);
    machine.delete_file(paths.log);
    machine.delete_file(paths.old_log);
    machine.remove_directory_if_empty(paths.folder);
    machine.remove_directory_if_empty(paths.parent);
    log.line("Removed the defaults file, the policy file and the log.");
  } else {
    log.line("Kept " + paths.folder +
             " (the defaults file, the policy file and the log); /PURGE removes them.");
  }
}

}  // namespace setup
