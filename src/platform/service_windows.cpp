// The Windows service (common::SERVICE_NAME) and its log. Started by the service
// manager, the program runs as the service; from a console,
// StartServiceCtrlDispatcherW fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT and nothing changes. Only a
// program whose parent may be the service manager (services.exe) asks.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/product.h"
#include "common/text.h"
#include "platform/event_log.h"
#include "platform/handle_windows.h"
#include "platform/machine_folder.h"
#include "platform/service.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

// Set by dispatch() before the dispatcher can call service_main; writable,
// as the dispatcher's table wants it.
std::wstring service_name;
// The log starts anew before a line that would take it past this size.
constexpr unsigned long long LOG_LIMIT_BYTES = 1024 * 1024;
// How long the service manager is to wait for the bind.
constexpr DWORD START_WAIT_HINT_MS = 30000;
// How long a stop, or a failed start, waits for its event to be written:
// well within the service manager's patience, and an Event Log that does
// not answer costs no more.
constexpr std::chrono::milliseconds EVENT_FLUSH_LIMIT{2000};

std::atomic<bool> in_service{false};
SERVICE_STATUS_HANDLE status_handle = nullptr;

// What the service's main runs: the agent, or the report of a start that
// failed before main.
int (*service_agent)() = nullptr;
std::optional<std::string> failed_start_report;
int failed_start_status = 0;
int service_exit_status = 0;

void set_status(DWORD state, int exit_status = 0) noexcept {
  if (status_handle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (exit_status != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
  }
  status.dwWaitHint = state == SERVICE_START_PENDING ? START_WAIT_HINT_MS : 0;
  ::SetServiceStatus(status_handle, &status);
}

// The agent has no orderly shutdown: a stop ends the process, which closes
// the listener and cuts open connections, as ending the console program does.
DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report_event(Event::agent_stopped,
                   {control == SERVICE_CONTROL_STOP ? "the service manager asked it to stop"
                                                    : "Windows is shutting down"});
      flush_events(EVENT_FLUSH_LIMIT);
      set_status(SERVICE_STOPPED);
      ::ExitProcess(0);
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  status_handle = ::RegisterServiceCtrlHandlerExW(service_name.c_str(), control_handler, nullptr);
  if (status_handle == nullptr) {
    service_exit_status = 1;  // nobody to report to; the process exit tells
    return;
  }
  in_service = true;
  set_status(SERVICE_START_PENDING);
  int status = 0;
  if (failed_start_report) {
    log_line(*failed_start_report);
    report_event(Event::start_failed, {*failed_start_report});
    status = failed_start_status;
  } else {
    status = service_agent();
  }
  flush_events(EVENT_FLUSH_LIMIT);
  // Only a failed start comes back here.
  service_exit_status = status == 0 ? 1 : status;
  set_status(SERVICE_STOPPED, service_exit_status);
}

// The parent's ID, from the process's basic information (the
// PROCESS_BASIC_INFORMATION layout, which ntdll has kept since NT 4).
struct BasicInformation {
  LONG exit_status;
  void* peb;
  ULONG_PTR affinity_mask;
  LONG base_priority;
  ULONG_PTR process_id;
  ULONG_PTR parent_process_id;
};
using QueryInformationProcess = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
constexpr ULONG PROCESS_BASIC_INFORMATION_CLASS = 0;
constexpr std::wstring_view SERVICE_MANAGER_IMAGE = L"\\services.exe";

// False only when the parent is known and is not the service manager. Asking
// the dispatcher costs nothing on Windows, but Wine's waits 10 s for a
// control pipe that a console start never gets; this answers in microseconds.
// A service's parent is always services.exe, which runs from boot to
// shutdown, so its ID is never reused; a parent that cannot be opened (the
// service account may not look at services.exe) leaves the dispatcher to
// decide.
bool may_be_service() {
  const auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr) return true;
  BasicInformation info{};
  if (query(::GetCurrentProcess(), PROCESS_BASIC_INFORMATION_CLASS, &info,
            static_cast<ULONG>(sizeof info), nullptr) != 0) {
    return true;
  }
  if (info.parent_process_id == 0) return false;  // no parent: a shell outside Windows (Wine)
  const Handle parent(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                    static_cast<DWORD>(info.parent_process_id)));
  if (!parent.valid()) return true;
  wchar_t image[MAX_PATH + 1];
  DWORD size = MAX_PATH;
  if (!::QueryFullProcessImageNameW(parent.get(), 0, image, &size)) return true;
  const std::wstring_view path(image, size);
  return path.size() >= SERVICE_MANAGER_IMAGE.size() &&
         ::CompareStringOrdinal(path.data() + path.size() - SERVICE_MANAGER_IMAGE.size(),
                                static_cast<int>(SERVICE_MANAGER_IMAGE.size()),
                                SERVICE_MANAGER_IMAGE.data(),
                                static_cast<int>(SERVICE_MANAGER_IMAGE.size()), TRUE) == CSTR_EQUAL;
}

// true when the program ran as the service (which has ended by now).
bool dispatch() {
  if (!may_be_service()) return false;
  service_name = wide::from_utf8(common::SERVICE_NAME);
  SERVICE_TABLE_ENTRYW table[] = {{service_name.data(), service_main}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) != 0;
}

std::wstring log_folder() { return wide::from_utf8(machine_folder()); }

// ISO 8601, UTC, to the millisecond: 2026-01-31T08:15:02.123Z
std::string timestamp() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

Handle open_file(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  return Handle(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

std::optional<unsigned long long> file_size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The service account may write the two log files but create nothing in
// the folder (else it could create the defaults file, which decides where
// jobs go). Where a rename is refused, the old lines are copied over and
// the log emptied in place, which needs only the right to write each file.
void rotate(const std::wstring& log, const std::wstring& old_log) {
  if (::MoveFileExW(log.c_str(), old_log.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
  std::string content;
  {
    const Handle current = open_file(
        log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!current.valid()) return;
    char buffer[16384];
    DWORD n = 0;
    while (::ReadFile(current.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      content.append(buffer, n);
    }
  }
  const Handle previous =
      open_file(old_log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, TRUNCATE_EXISTING);
  if (!previous.valid() || !write_all(previous.get(), content)) return;
  const Handle emptied =
      open_file(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, TRUNCATE_EXISTING);
}

std::mutex log_mutex;

// The lists that the installation gives (the setup's data_folder): SYSTEM
// and the Administrators full control, the users and the service read,
// passed on to what is inside, nothing inherited from above; in the data
// folder the service may write its two log files (modify: icacls M) and
// nothing else. Made by the service, a folder or file is owned by the
// service's own account, and an owner may always change the access list:
// an entry for the owner (OWNER RIGHTS, S-1-3-4) leaves it what the list
// gives, so that the service cannot give itself more. The agent takes no
// policy from such a folder (access_rule.h) until an administrator sets it
// up again.
constexpr std::wstring_view INSTALLED_FOLDER =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;LS)";
constexpr std::wstring_view OWNER_READS = L"(A;;0x1200a9;;;S-1-3-4)";
// The folder's entries written out rather than passed down, so that
// settling the folder's list has nothing to pass on.
constexpr wchar_t LOG_FILE_SDDL[] =
    L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;LS)(A;;0x1301bf;;;S-1-3-4)";
// While a folder is being made, and no longer: the service may add a
// folder (to the parent) or a file (to the data folder), and as owner still
// change the list, to take that right back.
constexpr std::wstring_view MAY_ADD_FOLDER = L"(A;;0x4;;;LS)";
constexpr std::wstring_view MAY_ADD_FILE = L"(A;;0x2;;;LS)";

struct Descriptor {
  PSECURITY_DESCRIPTOR memory = nullptr;
  explicit Descriptor(const std::wstring& sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &memory, nullptr)) {
      memory = nullptr;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

// Never with what the folder above passes down (%ProgramData% lets every
// user add files, a policy among them): no folder rather than that.
bool make_folder(const std::wstring& path, std::wstring_view while_made) {
  const Descriptor descriptor(std::wstring(INSTALLED_FOLDER) + std::wstring(while_made));
  if (descriptor.memory == nullptr) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.memory, FALSE};
  return ::CreateDirectoryW(path.c_str(), &attributes) != 0;
}

// Given the installed list once what was to be added inside is there
// (nothing inside takes entries from it: each has a protected list).
void settle_folder(const std::wstring& path) {
  const Descriptor descriptor(std::wstring(INSTALLED_FOLDER) + std::wstring(OWNER_READS));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (descriptor.memory == nullptr ||
      !::GetSecurityDescriptorDacl(descriptor.memory, &present, &list, &defaulted) || !present) {
    return;
  }
  const Handle folder(::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return;
  ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, list, nullptr);
}

bool make_log_file(const std::wstring& path) {
  const Descriptor descriptor(LOG_FILE_SDDL);
  if (descriptor.memory == nullptr) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.memory, FALSE};
  const Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid();
}

// A service set up by hand, or a folder moved away: the data folder (and
// the one above, when it is missing too) made with the lists that the
// installation gives, and the two log files in it, since the service may
// not add them later. A folder above that is there already is left as it
// is: the service may add nothing to it.
void make_data_folder(const std::wstring& folder, const std::wstring& log,
                      const std::wstring& old_log) {
  const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
  const bool parent_made = make_folder(parent, MAY_ADD_FOLDER);
  if (make_folder(folder, MAY_ADD_FILE)) {
    make_log_file(log);
    make_log_file(old_log);
    settle_folder(folder);
    report_event(Event::data_folder_made, {common::log_escaped(wide::to_utf8(folder))});
  }
  if (parent_made) settle_folder(parent);
}

}  // namespace

int run_agent(int (*agent)()) {
  service_agent = agent;
  if (dispatch()) return service_exit_status;
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: a console start. Any other
  // refusal leaves no service to run as either.
  return agent();
}

void service_running() noexcept { set_status(SERVICE_RUNNING); }

void end_failed_start(std::string_view report, int status) noexcept {
  try {
    failed_start_report = std::string(report);
    failed_start_status = status;
    if (dispatch()) std::_Exit(service_exit_status);
  } catch (...) {
    // Out of memory: the console report below is all that is left.
  }
  write_stderr_line(report);
  std::_Exit(status);
}

bool service_mode() noexcept { return in_service; }

void log_line(std::string_view utf8) noexcept {
  if (!in_service) return;
  try {
    std::string line = timestamp();
    line += ' ';
    line += common::ascii_only(utf8);
    line += "\r\n";
    const std::wstring folder = log_folder();
    const std::wstring log = folder + L"\\" + wide::from_utf8(common::LOG_NAME);
    const std::lock_guard<std::mutex> lock(log_mutex);
    if (const auto size = file_size(log);
        size && *size > 0 && *size + line.size() > LOG_LIMIT_BYTES) {
      rotate(log, folder + L"\\" + wide::from_utf8(common::OLD_LOG_NAME));
    }
    const Handle file =
        open_file(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (!file.valid() && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
      make_data_folder(folder, log, folder + L"\\" + wide::from_utf8(common::OLD_LOG_NAME));
      const Handle retry =
          open_file(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS);
      if (retry.valid()) write_all(retry.get(), line);
      return;
    }
    if (file.valid()) write_all(file.get(), line);
  } catch (...) {
    // The log is a help, never a condition for serving.
  }
}

}  // namespace platform
