// A child process run to its end with its output collected, for the
// Windows programs around the agent: the configuration program runs the
// system's tools with it, the MSI's custom actions the configuration
// program. Header only: the custom actions' DLL links none of the agent's
// code.
#pragma once

#include <windows.h>

#include <string>

#include "platform/handle_windows.h"

namespace platform {

// How a run went: the exit code, or which step failed with the system's
// code for it.
struct ChildRun {
  enum class Failed { nothing, pipe, start, exit_code };
  Failed failed = Failed::nothing;
  DWORD error = 0;      // when a step failed
  DWORD exit_code = 0;  // when none did
};

// Starts `program` (a full path) with `command_line`, the whole line it is
// to read back (its own name first), with no window and standard input
// from NUL, and waits for it. What it writes on standard output and error
// is appended to `output`, as bytes. Throws only std::bad_alloc.
[[nodiscard]] inline ChildRun run_child(const std::wstring& program, std::wstring command_line,
                                        std::string& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  // Only the write end goes to the child: were the read end inherited too,
  // the pipe would never end.
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0) ||
      !::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    return {ChildRun::Failed::pipe, ::GetLastError(), 0};
  }
  const Handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return {ChildRun::Failed::start, ::GetLastError(), 0};
  }
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);
  write_end.close();  // the pipe ends when the child's copy closes
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  ::WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_handle.get(), &code)) {
    return {ChildRun::Failed::exit_code, ::GetLastError(), 0};
  }
  return {ChildRun::Failed::nothing, 0, code};
}

}  // namespace platform
