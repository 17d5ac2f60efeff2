// The custom actions of the MSI package, zpl_agent_msi.dll in its Binary
// table. They run the configuration program (zpl_agent_setup.exe) and copy
// what it writes into the installation log, which Windows Installer does not
// do for a program that it starts itself; and they give the service its
// failure actions, which wixl cannot write (no ServiceConfig).
//
//   CheckProperties    immediate: `check` with the public properties, before
//                      anything changes; the program comes out of the
//                      Binary table, as the installed one is not there yet.
//                      The same arguments, with `configure`, become the
//                      deferred ConfigureAgent's data, so that the step
//                      which changes the machine takes exactly what was
//                      checked. A property that holds a tab, CR, LF or quote
//                      is refused here: it could split or end an argument.
//   RunSetupProgram    deferred, roll-back or commit: runs the program named
//                      in CustomActionData (program, then its arguments,
//                      separated by tabs), refusing a field with a CR, LF
//                      or quote as well
//   SetFailureActions  deferred: restart 5 s after each failure
#include <windows.h>
// clang-format off: msiquery.h needs msi.h first
#include <msi.h>
#include <msiquery.h>
// clang-format on

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/product.h"
#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/process_windows.h"
#include "platform/wide_windows.h"

namespace {

constexpr wchar_t SETUP_BINARY[] = L"ZplAgentSetup";
constexpr wchar_t FIELD_SEPARATOR = L'\t';
// No property value may hold these: the separator of CustomActionData, the
// line ends of the program's log, and the quote of its command line.
constexpr wchar_t FORBIDDEN[] = L"\t\r\n\"";
constexpr wchar_t CONFIGURE_ACTION[] = L"ConfigureAgent";
constexpr wchar_t SETUP_NAME[] = L"zpl_agent_setup.exe";
// The public properties, in the order of the program's command line.
constexpr std::array<const wchar_t*, 7> PROPERTIES = {
    L"PRINTER",      L"PORT",          L"ALLOW_ORIGIN", L"ALLOW_PRINTER", L"ALLOW_PRINTER_NAMES",
    L"LOCK_ORIGINS", L"REQUIRE_POLICY"};
// As the setup .exe has it: restart 5 s after a failure, each time; the
// count of failures starts anew after a day without one.
constexpr DWORD RESTART_DELAY_MS = 5000;
constexpr DWORD FAILURE_RESET_S = 86400;
constexpr DWORD RESTART_COUNT = 3;

using platform::Handle;

class MsiHandle {
 public:
  explicit MsiHandle(MSIHANDLE handle = 0) : handle_(handle) {}
  ~MsiHandle() {
    if (handle_ != 0) ::MsiCloseHandle(handle_);
  }
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;
  [[nodiscard]] MSIHANDLE get() const { return handle_; }
  MSIHANDLE* out() { return &handle_; }

 private:
  MSIHANDLE handle_;
};

// One line into the installation log; an error also reaches the user
// interface, when there is one. The text goes in a field of its own, so that
// brackets in it are not read as properties.
void log(MSIHANDLE install, const std::wstring& text, INSTALLMESSAGE kind = INSTALLMESSAGE_INFO) {
  const MsiHandle record(::MsiCreateRecord(1));
  if (record.get() == 0) return;
  ::MsiRecordSetStringW(record.get(), 0, L"zpl_agent_msi: [1]");
  ::MsiRecordSetStringW(record.get(), 1, text.c_str());
  const int flags = kind == INSTALLMESSAGE_ERROR ? MB_OK | MB_ICONERROR : 0;
  ::MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(kind | flags), record.get());
}

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t none[1] = {L'\0'};
  if (::MsiGetPropertyW(install, name, none, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (::MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

std::wstring system_message(DWORD code) {
  const std::wstring message = platform::system_text_wide(code);
  return L"error " + std::to_wstring(code) + (message.empty() ? L"" : L": " + message);
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes count only before a quote, where they are doubled.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program's output, UTF-8, into the log line by line.
void log_output(MSIHANDLE install, const std::string& output, std::wstring* all) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    const std::wstring text = platform::wide::from_utf8(line);
    log(install, text);
    if (all != nullptr) *all += (all->empty() ? L"" : L"\r\n") + text;
  }
}

// Runs the program and waits for it; its standard output and error go to
// the log. Returns its exit code, or -1 when it could not be started.
long run(MSIHANDLE install, const std::wstring& program, const std::vector<std::wstring>& arguments,
         std::wstring* output) {
  std::wstring line;
  append_argument(line, program);
  for (const auto& argument : arguments) append_argument(line, argument);
  log(install, L"running " + line);

  std::string bytes;
  const platform::ChildRun ran = platform::run_child(program, line, bytes);
  switch (ran.failed) {
    case platform::ChildRun::Failed::nothing:
      break;
    case platform::ChildRun::Failed::pipe:
      log(install, L"cannot make a pipe: " + system_message(ran.error));
      return -1;
    case platform::ChildRun::Failed::start:
      log(install, L"cannot start " + program + L": " + system_message(ran.error));
      return -1;
    case platform::ChildRun::Failed::exit_code:
      log_output(install, bytes, output);
      log(install, L"cannot read the exit code of " + program + L": " + system_message(ran.error));
      return -1;
  }
  log_output(install, bytes, output);
  log(install, L"exit code " + std::to_wstring(ran.exit_code));
  return static_cast<long>(ran.exit_code);
}

// Writes the configuration program of the Binary table to `path`.
bool extract_setup(MSIHANDLE install, const std::wstring& path) {
  const MsiHandle database(::MsiGetActiveDatabase(install));
  MsiHandle view;
  MsiHandle record;
  const std::wstring query =
      std::wstring(L"SELECT `Data` FROM `Binary` WHERE `Name`='") + SETUP_BINARY + L"'";
  if (database.get() == 0 ||
      ::MsiDatabaseOpenViewW(database.get(), query.c_str(), view.out()) != ERROR_SUCCESS ||
      ::MsiViewExecute(view.get(), 0) != ERROR_SUCCESS ||
      ::MsiViewFetch(view.get(), record.out()) != ERROR_SUCCESS) {
    log(install, L"the package holds no configuration program");
    return false;
  }
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    log(install, L"cannot write " + path + L": " + system_message(::GetLastError()));
    return false;
  }
  char buffer[65536];
  for (;;) {
    DWORD size = sizeof buffer;
    if (::MsiRecordReadStream(record.get(), 1, buffer, &size) != ERROR_SUCCESS) {
      log(install, L"cannot read the configuration program out of the package");
      return false;
    }
    if (size == 0) return true;
    DWORD written = 0;
    if (!::WriteFile(file.get(), buffer, size, &written, nullptr) || written != size) {
      log(install, L"cannot write " + path + L": " + system_message(::GetLastError()));
      return false;
    }
  }
}

std::vector<std::wstring> split(const std::wstring& text) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(FIELD_SEPARATOR, start);
    fields.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) return fields;
    start = end + 1;
  }
}

// The name of the first property that holds a forbidden character, or none.
std::wstring forbidden_in(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  for (const auto& [name, value] : values) {
    if (value.find_first_of(FORBIDDEN) != std::wstring::npos) return name;
  }
  return {};
}

// The program's parameters from the public properties (any LOCK_ORIGINS
// means set, so only "1" is passed on); false, logged, for a property
// that may not be passed.
bool configuration_arguments(MSIHANDLE install, std::vector<std::wstring>& arguments) {
  std::vector<std::pair<std::wstring, std::wstring>> values;
  for (const wchar_t* name : PROPERTIES) values.emplace_back(name, property(install, name));
  values.emplace_back(L"INSTALLDIR", property(install, L"INSTALLDIR"));
  if (const std::wstring bad = forbidden_in(values); !bad.empty()) {
    log(install,
        L"the property " + bad +
            L" holds a tab, a line break or a quote, which no property may hold. Nothing was "
            L"changed.",
        INSTALLMESSAGE_ERROR);
    return false;
  }
  values.pop_back();
  for (const auto& [name, value] : values) {
    const bool set_flag = name == L"LOCK_ORIGINS" && !value.empty();
    arguments.push_back(name + L"=" + (set_flag ? L"1" : value));
  }
  return true;
}

// The deferred configure step's data: the installed program, then the
// checked arguments, separated by tabs, which none of them holds.
bool schedule_configure(MSIHANDLE install, const std::vector<std::wstring>& arguments) {
  std::wstring data = property(install, L"INSTALLDIR") + SETUP_NAME;
  data += FIELD_SEPARATOR;
  data += L"configure";
  for (const std::wstring& argument : arguments) data += FIELD_SEPARATOR + argument;
  if (::MsiSetPropertyW(install, CONFIGURE_ACTION, data.c_str()) != ERROR_SUCCESS) {
    log(install, L"cannot pass the properties to the configure step", INSTALLMESSAGE_ERROR);
    return false;
  }
  return true;
}

UINT check_properties(MSIHANDLE install) {
  std::vector<std::wstring> properties;
  if (!configuration_arguments(install, properties)) return ERROR_INSTALL_FAILURE;
  std::vector<std::wstring> arguments = {L"check"};
  arguments.insert(arguments.end(), properties.begin(), properties.end());
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, L"zpl", 0, path) == 0) {
    log(install, L"no temporary file: " + system_message(::GetLastError()), INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring program = path;
  long code = -1;
  std::wstring output;
  if (extract_setup(install, program)) code = run(install, program, arguments, &output);
  ::DeleteFileW(program.c_str());
  if (code == 0) {
    return schedule_configure(install, properties) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
  }
  log(install, output.empty() ? L"the properties could not be checked" : output,
      INSTALLMESSAGE_ERROR);
  return ERROR_INSTALL_FAILURE;
}

UINT run_setup_program(MSIHANDLE install) {
  const std::vector<std::wstring> fields = split(property(install, L"CustomActionData"));
  if (fields.front().empty()) {
    log(install, L"no program to run", INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
  for (const std::wstring& field : fields) {
    if (field.find_first_of(FORBIDDEN) != std::wstring::npos) {
      log(install, L"an argument of " + fields.front() + L" holds a line break or a quote",
          INSTALLMESSAGE_ERROR);
      return ERROR_INSTALL_FAILURE;
    }
  }
  const std::vector<std::wstring> arguments(fields.begin() + 1, fields.end());
  std::wstring output;
  const long code = run(install, fields.front(), arguments, &output);
  if (code == 0) return ERROR_SUCCESS;
  log(install, output.empty() ? fields.front() + L" failed" : output, INSTALLMESSAGE_ERROR);
  return ERROR_INSTALL_FAILURE;
}

UINT set_failure_actions(MSIHANDLE install) {
  const std::wstring name = platform::wide::from_utf8(common::SERVICE_NAME);
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service =
      manager == nullptr
          ? nullptr
          : ::OpenServiceW(manager, name.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START);
  DWORD error = ::GetLastError();
  bool done = false;
  if (service != nullptr) {
    std::array<SC_ACTION, RESTART_COUNT> actions{};
    for (auto& action : actions) action = {SC_ACTION_RESTART, RESTART_DELAY_MS};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = FAILURE_RESET_S;
    failure.cActions = static_cast<DWORD>(actions.size());
    failure.lpsaActions = actions.data();
    done = ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) != 0;
    error = ::GetLastError();
    ::CloseServiceHandle(service);
  }
  if (manager != nullptr) ::CloseServiceHandle(manager);
  if (!done) {
    log(install, L"cannot set the failure actions of " + name + L": " + system_message(error),
        INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
  log(install, L"failure actions of " + name + L": restart after " +
                   std::to_wstring(RESTART_DELAY_MS) + L" ms, " + std::to_wstring(RESTART_COUNT) +
                   L" times; reset after " + std::to_wstring(FAILURE_RESET_S) + L" s");
  return ERROR_SUCCESS;
}

// Nothing may leave a custom action but its result.
template <typename Action>
UINT guarded(MSIHANDLE install, Action action) {
  try {
    return action(install);
  } catch (...) {
    log(install, L"out of memory", INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CheckProperties(MSIHANDLE install) {
  return guarded(install, check_properties);
}

extern "C" __declspec(dllexport) UINT __stdcall RunSetupProgram(MSIHANDLE install) {
  return guarded(install, run_setup_program);
}

extern "C" __declspec(dllexport) UINT __stdcall SetFailureActions(MSIHANDLE install) {
  return guarded(install, set_failure_actions);
}
