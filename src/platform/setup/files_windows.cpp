// Files and the system's own programs for the configuration program, through
// the wide API.
#include <windows.h>

#include <string>

#include "platform/process_windows.h"
#include "platform/setup/machine_windows.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform::machine_windows {

namespace {

void write_all(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      fail("cannot write " + path, ::GetLastError());
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

bool WindowsMachine::file_exists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide::from_utf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WindowsMachine::directory_exists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide::from_utf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WindowsMachine::is_link(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide::from_utf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::string> WindowsMachine::read_file(const std::string& path) {
  return platform::read_regular_file(path);
}

void WindowsMachine::replace_file(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".setup-new";
  const std::wstring wide_temporary = wide::from_utf8(temporary);
  {
    Handle file(::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot write " + temporary, ::GetLastError());
    try {
      write_all(file.get(), bytes, temporary);
      if (!::FlushFileBuffers(file.get())) fail("cannot write " + temporary, ::GetLastError());
    } catch (...) {
      file.close();
      ::DeleteFileW(wide_temporary.c_str());
      throw;
    }
  }
  if (!::MoveFileExW(wide_temporary.c_str(), wide::from_utf8(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(wide_temporary.c_str());
    fail("cannot replace " + path, code);
  }
}

void WindowsMachine::move_file(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(wide::from_utf8(from).c_str(), wide::from_utf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot move " + from + " to " + to, ::GetLastError());
  }
}

void WindowsMachine::copy_file(const std::string& from, const std::string& to) {
  if (!::CopyFileW(wide::from_utf8(from).c_str(), wide::from_utf8(to).c_str(), FALSE)) {
    fail("cannot copy " + from + " to " + to, ::GetLastError());
  }
}

void WindowsMachine::touch_file(const std::string& path) {
  Handle file(::CreateFileW(wide::from_utf8(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) fail("cannot create " + path, ::GetLastError());
}

void WindowsMachine::delete_file(const std::string& path) {
  if (!::DeleteFileW(wide::from_utf8(path).c_str())) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      fail("cannot delete " + path, code);
    }
  }
}

void WindowsMachine::create_directory(const std::string& path) {
  if (!::CreateDirectoryW(wide::from_utf8(path).c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) fail("cannot create " + path, code);
  }
}

void WindowsMachine::remove_directory_if_empty(const std::string& path) {
  // Fails, as wanted, for a folder that still holds anything.
  ::RemoveDirectoryW(wide::from_utf8(path).c_str());
}

void WindowsMachine::append_line(const std::string& path, std::string_view line) noexcept {
  try {
    Handle file(::CreateFileW(wide::from_utf8(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    std::string text(line);
    text += "\r\n";
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } catch (...) {
    // The log line is lost; the step goes on.
  }
}

int WindowsMachine::run_system_program(const std::string& program, const std::string& arguments,
                                       std::string& output) {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT n = ::GetSystemDirectoryW(folder.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) fail("cannot find the system folder", ::GetLastError());
  folder.resize(n);
  const std::wstring path = folder + L"\\" + wide::from_utf8(program);
  const ChildRun run = run_child(path, L"\"" + path + L"\" " + wide::from_utf8(arguments), output);
  if (run.failed != ChildRun::Failed::nothing) fail("cannot run " + program, run.error);
  return static_cast<int>(run.exit_code);
}

}  // namespace platform::machine_windows
