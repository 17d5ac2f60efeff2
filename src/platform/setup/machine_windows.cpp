// The configuration program's machine on Windows: failures, its
// environment and output, and its command line.
#include "platform/setup/machine_windows.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/error_text_windows.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform {

namespace machine_windows {

namespace {

void write_handle_line(DWORD which, std::string_view line) noexcept {
  try {
    const HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::string text(line);
    text += "\r\n";
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
      const std::wstring wide_text = wide::from_utf8(text);
      DWORD written = 0;
      ::WriteConsoleW(out, wide_text.data(), static_cast<DWORD>(wide_text.size()), &written,
                      nullptr);
    } else {
      DWORD written = 0;
      ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  } catch (...) {
    // The line is lost; the step goes on.
  }
}

}  // namespace

[[noreturn]] void fail(const std::string& what, DWORD code) {
  std::string text = system_text(code);
  if (text.empty()) text = "error " + std::to_string(code);
  throw OsError(static_cast<int>(code), what + ": " + text);
}

std::optional<std::string> WindowsMachine::env(const std::string& name) {
  return platform::get_env(name);
}

void WindowsMachine::write_stdout(std::string_view line) noexcept {
  write_handle_line(STD_OUTPUT_HANDLE, line);
}

void WindowsMachine::write_stderr(std::string_view line) noexcept {
  write_handle_line(STD_ERROR_HANDLE, line);
}

}  // namespace machine_windows

std::unique_ptr<Machine> local_machine() {
  return std::make_unique<machine_windows::WindowsMachine>();
}

// The program's name ends at the closing quote when it begins with one,
// else at the first blank or tab, as the C runtime takes it.
std::string command_line_arguments() {
  std::wstring_view line = ::GetCommandLineW();
  if (line.starts_with(L'"')) {
    const std::size_t close = line.find(L'"', 1);
    line.remove_prefix(close == line.npos ? line.size() : close + 1);
  } else {
    const std::size_t end = line.find_first_of(L" \t");
    line.remove_prefix(end == line.npos ? line.size() : end);
  }
  const std::size_t start = line.find_first_not_of(L" \t");
  line.remove_prefix(start == line.npos ? line.size() : start);
  return wide::to_utf8(line);
}

}  // namespace platform
