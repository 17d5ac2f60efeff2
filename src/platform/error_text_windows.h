// The system's own description of an error code, for every Windows program
// of the product: the agent's platform, the configuration program and the
// MSI's custom actions. Header only: the custom actions' DLL links none of
// the agent's code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/wide_windows.h"

namespace platform {

// The text of a Win32 or Winsock code as the console shows it ("Access is
// denied"): without the line break and the final period that the message
// table carries, like strerror's texts. Empty when the system has none.
[[nodiscard]] inline std::wstring system_text_wide(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) {
    try {
      text.assign(buffer, length);
    } catch (...) {
      text.clear();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  const auto trim_end = [&text](std::wstring_view drop) {
    while (!text.empty() && drop.find(text.back()) != std::wstring_view::npos) text.pop_back();
  };
  trim_end(L" \t\r\n");
  if (!text.empty() && text.back() == L'.') text.pop_back();
  trim_end(L" \t");
  return text;
}

// system_text_wide in UTF-8; empty too when it cannot be converted.
[[nodiscard]] inline std::string system_text(DWORD code) {
  try {
    return wide::to_utf8(system_text_wide(code));
  } catch (...) {
    return {};
  }
}

}  // namespace platform
