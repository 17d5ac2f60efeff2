// Windows environment, paths, files, console and threads. Everything goes
// through the wide (UTF-16) API, so no character depends on a code page.
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/access_windows.h"
#include "platform/handle_windows.h"
#include "platform/service.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform {

const char PATH_SEPARATOR = '\\';

namespace {

// nullopt for a text that cannot name anything (empty, or a NUL inside).
std::optional<std::wstring> wide_name(const std::string& utf8) {
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return std::nullopt;
  return wide::from_utf8(utf8);
}

// Every share mode: a file that an editor holds open can still be read, and
// the agent never stands in the way of whoever writes, renames or deletes it.
Handle open_existing(const std::wstring& path, DWORD access, DWORD flags) {
  return Handle(::CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
}

// The rest of an open file, but never more than `max_bytes`; nullopt when
// a read fails.
std::optional<std::string> read_at_most(const Handle& file, std::size_t max_bytes) {
  std::string content;
  char buffer[16384];  // connection threads have small stacks
  while (content.size() < max_bytes) {
    const auto want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - content.size()));
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, want, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, n);
  }
  return content;
}

// False too when the size cannot be told: the read decides then.
bool larger_than(const Handle& file, std::size_t max_bytes) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(file.get(), &size) &&
         static_cast<unsigned long long>(size.QuadPart) > max_bytes;
}

// The longest path that the system takes (32767 units and the NUL).
constexpr std::size_t LONGEST_PATH = 32768;

std::optional<std::wstring> module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    // Cut short (the call reports the buffer's size): try a larger one.
    if (buffer.size() >= LONGEST_PATH) return std::nullopt;
    buffer.resize(std::min(buffer.size() * 2, LONGEST_PATH));
  }
}

// The path of an open file as the system finally resolves it: absolute,
// every link and junction followed.
std::optional<std::wstring> final_path(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(
        file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);  // n counts the NUL
  }
  // The answer has the long-path form "\\?\C:\..." or "\\?\UNC\server\...".
  // The plain form is what a user writes; a path too long for it keeps the
  // prefix, without which it could not be opened.
  constexpr std::wstring_view UNC_PREFIX = L"\\\\?\\UNC\\";
  constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
  std::wstring plain;
  if (buffer.starts_with(UNC_PREFIX)) {
    plain = L"\\\\" + buffer.substr(UNC_PREFIX.size());
  } else if (buffer.starts_with(LONG_PREFIX)) {
    plain = buffer.substr(LONG_PREFIX.size());
  } else {
    return buffer;
  }
  return plain.size() < MAX_PATH ? plain : buffer;
}

// WriteConsoleW takes UTF-16 whatever the console's code page is, so every
// character shows, or shows as the font's placeholder; none fails the write.
void write_console(HANDLE console, const std::wstring& text) {
  constexpr std::size_t PIECE = 8192;
  std::wstring_view rest(text);
  while (!rest.empty()) {
    std::size_t size = std::min(rest.size(), PIECE);
    // Never split a surrogate pair across two writes.
    if (size < rest.size() && IS_HIGH_SURROGATE(rest[size - 1])) --size;
    DWORD written = 0;
    if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(size), &written, nullptr) ||
        written == 0) {
      return;
    }
    rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
  }
}

// A pipe or a file gets the UTF-8 bytes unchanged.
void write_bytes(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!::WriteFile(out, bytes.data(), size, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
  }
}

// Straight to the handle, never through the C runtime's buffers: each line
// is out as soon as this returns. One write per line keeps lines of
// different threads whole.
void write_line(DWORD which, std::string_view utf8) noexcept {
  // A service has no console: its lines go to the service log.
  if (service_mode()) return log_line(utf8);
  try {
    const HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;  // no console at all
    std::string line(utf8);
    line += "\r\n";
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
      write_console(out, wide::from_utf8(line));
    } else {
      write_bytes(out, line);
    }
  } catch (...) {
    // Out of memory: the line is lost, the agent goes on.
  }
}

unsigned __stdcall run_thread(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const std::optional<std::wstring> wide_variable = wide_name(name);
  if (!wide_variable) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_variable->c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is also the length of an empty value; only the error tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return wide::to_utf8(value);
    }
    value.resize(n);  // n counts the NUL; ask again, the value may have grown
  }
}

std::optional<std::string> executable_path() {
  const std::optional<std::wstring> loaded = module_path();
  if (!loaded) return std::nullopt;
  std::optional<std::wstring> resolved;
  const Handle file = open_existing(*loaded, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (file.valid()) resolved = final_path(file.get());
  // Some file systems cannot say a final path; the loader's path is absolute.
  return wide::to_utf8(resolved ? *resolved : *loaded);
}

bool is_regular_file(const std::string& path) noexcept {
  try {
    const std::optional<std::wstring> wide_path = wide_name(path);
    if (!wide_path) return false;
    // Opening follows links, so a link to a file counts as the file. Backup
    // semantics let a directory open as well, so that it can be told apart.
    const Handle file = open_existing(*wide_path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (!file.valid()) return false;
    // A device name (NUL, CON, COM1) opens too, but is no file.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } catch (...) {
    return false;
  }
}

namespace {

// The folder that holds `path`: up to its last separator.
std::wstring folder_of(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

// What follows the last separator.
std::wstring name_of(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// `name` found in the folder open at `folder`, not by its path again (the
// system's openat: NtCreateFile relative to the handle), opened as
// open_existing opens a file for reading: every share mode, synchronous
// reads. A reparse point (a link, a junction) is opened as itself, never
// followed, so that the caller can turn it down. `directory` opens a folder
// and nothing else, a file otherwise. Invalid, with the Win32 error as the
// last error, when it fails.
Handle open_in(const Handle& folder, const std::wstring& name, ACCESS_MASK access, bool directory) {
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > USHRT_MAX) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return Handle();
  }
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(bytes);
  text.MaximumLength = static_cast<USHORT>(bytes);
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder.get(), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const ULONG kind = directory ? FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT
                               : FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
  const NTSTATUS status = ::NtCreateFile(
      &file, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr,
      FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      kind | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return Handle();
  }
  return Handle(file);
}

// True for a link, a junction or any other reparse point; true too when the
// attributes cannot be read, so that nothing unknown is followed.
bool is_reparse_point(const Handle& handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return !::GetFileInformationByHandle(handle.get(), &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Why an open of an existing file failed, for read_file_if_present: a name
// that no file can have is as empty as one that no file has. Everything
// else, a directory (access denied) among it, is unreadable.
FileContent::Status failed_open(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return FileContent::Status::absent;
    default:
      return FileContent::Status::unreadable;
  }
}

// Why the object open at `handle` may be changed by someone other than the
// administrators; nullopt when it may not.
std::optional<std::string> not_administrators(HANDLE handle, const std::string& what) {
  const std::optional<access::Descriptor> descriptor = access::read_descriptor(handle);
  if (!descriptor) return what + ": its owner and access list cannot be read";
  std::optional<std::string> why = access::why_not_administrators_only(*descriptor);
  if (why) return what + ": " + *why;
  return std::nullopt;
}

}  // namespace

namespace {

// The folders judged above the policy file: %ProgramData%\Halvora and its
// PrintAgent, which the installers make the administrators' alone.
// ProgramData itself lets every user add folders of their own, and cannot
// be held to that rule; no one but the administrators may rename or remove
// Halvora in it.
constexpr int JUDGED_FOLDERS = 2;

FileContent unprotected(std::string why) {
  return {FileContent::Status::unprotected, {}, std::move(why)};
}

// The judged folders from the top down, each opened through the one above
// it (the first by its path), none through a reparse point, each judged on
// its open handle; the last one holds the file. Or why not.
struct Walked {
  Handle folder;
  std::optional<FileContent> failed;
};
Walked walk_to_folder(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::wstring top = folder_of(path);
  for (int i = 0; i < JUDGED_FOLDERS && top != L"." && !name_of(top).empty(); ++i) {
    names.insert(names.begin(), name_of(top));
    top = folder_of(top);
  }
  Walked walked;
  // Traversing is what an open through a folder needs; READ_CONTROL lets a
  // handle say who owns it and who may change it.
  constexpr ACCESS_MASK FOLDER_ACCESS = READ_CONTROL | FILE_TRAVERSE;
  walked.folder = open_existing(top, FILE_TRAVERSE, FILE_FLAG_BACKUP_SEMANTICS);
  if (!walked.folder.valid()) {
    walked.failed = FileContent{failed_open(::GetLastError()), {}, {}};
    return walked;
  }
  std::wstring shown = top;
  for (const std::wstring& name : names) {
    Handle next = open_in(walked.folder, name, FOLDER_ACCESS, true);
    shown += L"\\" + name;
    const std::string what = "the folder " + wide::to_utf8(shown);
    if (!next.valid()) {
      walked.failed = FileContent{failed_open(::GetLastError()), {}, {}};
      return walked;
    }
    if (is_reparse_point(next)) {
      walked.failed = unprotected(what + " is a link or junction");
      return walked;
    }
    if (std::optional<std::string> why = not_administrators(next.get(), what)) {
      walked.failed = unprotected(std::move(*why));
      return walked;
    }
    walked.folder = std::move(next);
  }
  return walked;
}

}  // namespace

FileContent read_file_if_present(const std::string& path, std::size_t max_bytes, Writers writers) {
  const std::optional<std::wstring> wide_path = wide_name(path);
  if (!wide_path) return {FileContent::Status::absent, {}, {}};  // no file can have that name
  const bool judged = writers == Writers::administrators;
  // Judged, the folders are opened first, from the top, and the file found
  // through the last, so that the folders judged are the ones the file was
  // in, whatever is renamed or linked in between. (By path twice, a folder
  // that others may change could stand at the path for the file's open, and
  // the administrators' one for the folder's: whoever may rename in the
  // folder above could pass an administrator's file of their choosing, an
  // old policy among them.) Unjudged, without backup semantics a directory
  // does not open at all, so only the device names (NUL, CON, COM1), which
  // open too, are left to tell apart from a file; that needs the open
  // handle, not a second lookup.
  const std::wstring name = name_of(*wide_path);
  if (judged && name.empty()) return {FileContent::Status::absent, {}, {}};
  Handle file;
  if (judged) {
    Walked walked = walk_to_folder(*wide_path);
    if (walked.failed) return std::move(*walked.failed);
    file = open_in(walked.folder, name, GENERIC_READ | READ_CONTROL, false);
  } else {
    file = open_existing(*wide_path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  }
  if (!file.valid()) return {failed_open(::GetLastError()), {}, {}};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {FileContent::Status::unreadable, {}, {}};
  if (judged) {
    if (is_reparse_point(file)) return unprotected("the file is a link");
    if (std::optional<std::string> why = not_administrators(file.get(), "the file"))
      return unprotected(std::move(*why));
  }
  // Without a limit (the defaults file) the size is not asked for.
  const bool limited = max_bytes != std::numeric_limits<std::size_t>::max();
  if (limited && larger_than(file, max_bytes)) return {FileContent::Status::too_large, {}, {}};
  std::optional<std::string> bytes = read_at_most(file, max_bytes);
  if (!bytes) return {FileContent::Status::unreadable, {}, {}};
  // Grown while it was read: what was read is not the whole file.
  if (bytes->size() == max_bytes && larger_than(file, max_bytes)) {
    return {FileContent::Status::too_large, {}, {}};
  }
  return {FileContent::Status::read, std::move(*bytes), {}};
}

void write_stdout_line(std::string_view utf8) { write_line(STD_OUTPUT_HANDLE, utf8); }
void write_stderr_line(std::string_view utf8) noexcept { write_line(STD_ERROR_HANDLE, utf8); }

void keep_freed_memory() noexcept {
  // The process heap keeps freed blocks for reuse already (large ones go
  // back to the system, but those are above the body cap).
}

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) noexcept {
  std::function<void()>* raw = nullptr;
  try {
    raw = new std::function<void()>(std::move(body));
  } catch (...) {
    return false;
  }
  // A reservation, not a commit: idle connection threads cost address space
  // only. _beginthreadex rather than CreateThread sets up the C runtime.
  const unsigned stack = static_cast<unsigned>(std::min<std::size_t>(stack_bytes, UINT_MAX));
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, stack, run_thread, raw, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    delete raw;  // destroys what the body captured, the connection included
    return false;
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));  // detached: nobody waits for it
  return true;
}

}  // namespace platform
