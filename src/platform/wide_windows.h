// UTF-8 <-> UTF-16 for the Windows platform files (and only those): the wide
// Windows API takes and gives UTF-16, the rest of the agent speaks UTF-8.
#pragma once

#include <windows.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::wide {

// Never fails on content: an invalid UTF-8 sequence becomes U+FFFD. Throws
// std::length_error beyond INT_MAX bytes (the API's limit), std::bad_alloc.
inline std::wstring from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > INT_MAX) throw std::length_error("text too long for the system");
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

// Never fails on content: an unpaired surrogate becomes U+FFFD. Throws
// std::length_error beyond INT_MAX units, std::bad_alloc.
inline std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > INT_MAX) throw std::length_error("text too long for the system");
  const int length = static_cast<int>(utf16.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace platform::wide
