// The registry of the configuration program's machine: HKLM in its 64-bit
// view whatever the process, so that a policy lands where the browsers read.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/setup/machine_windows.h"
#include "platform/wide_windows.h"

namespace platform::machine_windows {

namespace {

// OR'd into every open and create mask and passed to each RegDeleteKeyExW, so that opening,
// writing and deleting all address the same view.
constexpr REGSAM VIEW = KEY_WOW64_64KEY;

// Used only to build error text; the API calls take the bare path relative to HKEY_LOCAL_MACHINE.
std::string hklm(const std::string& key) { return "HKLM\\" + key; }

// Owns an open registry key.
class Key {
 public:
  Key() = default;
  // A null key_ means nothing was opened, so there is nothing to close.
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  // Copies are deleted so that each handle is closed exactly once.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Slot for RegOpenKeyExW or RegCreateKeyExW to fill. Use it only on a fresh Key, because a
  // handle already held would be overwritten without being closed.
  HKEY* out() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// false when the key is missing; throws for any other failure.
bool open_key(const std::string& key, REGSAM access, Key& out) {
  const LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), 0,
                                      access | VIEW, out.out());
  if (status == ERROR_FILE_NOT_FOUND) return false;
  // fail never returns, so true is reached only after a successful open.
  if (status != ERROR_SUCCESS) fail("cannot open " + hklm(key), static_cast<DWORD>(status));
  return true;
}

// Opens the key if it exists and creates it otherwise. The rights are only query and set, which is
// all write_value uses. Any failure throws.
void create_key(const std::string& key, Key& out) {
  const LONG status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | VIEW, nullptr, out.out(), nullptr);
  if (status != ERROR_SUCCESS) fail("cannot create " + hklm(key), static_cast<DWORD>(status));
}

// Raw UTF-16 bytes, including any terminators the caller appended: L"ab" plus one NUL gives 6
// bytes.
std::string wide_bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

}  // namespace

bool WindowsMachine::key_exists(const std::string& key) {
  Key k;
  return open_key(key, KEY_QUERY_VALUE, k);
}

std::vector<std::string> WindowsMachine::value_names(const std::string& key) {
  Key k;
  std::vector<std::string> names;
  if (!open_key(key, KEY_QUERY_VALUE, k)) return names;
  for (DWORD index = 0;; ++index) {
    // Holds the longest possible name plus its NUL.
    wchar_t name[16384];  // the longest value name is 16383 characters
    // Reset on every pass, because RegEnumValueW overwrites it with the length of the name it
    // returned, excluding the NUL.
    DWORD length = 16384;
    const LONG status =
        ::RegEnumValueW(k.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    // An index past the last value ends the listing. Values added or removed meanwhile can shift
    // the indexes.
    if (status == ERROR_NO_MORE_ITEMS) return names;
    if (status != ERROR_SUCCESS) fail("cannot list " + hklm(key), static_cast<DWORD>(status));
    names.push_back(wide::to_utf8(std::wstring_view(name, length)));
  }
}

std::optional<RegistryValue> WindowsMachine::read_value(const std::string& key,
                                                        const std::string& name) {
  Key k;
  if (!open_key(key, KEY_QUERY_VALUE, k)) return std::nullopt;
  const std::wstring wide_name = wide::from_utf8(name);
  // The first call only sizes the value and the second fills it. If the value grew between the two
  // calls, the loop starts over.
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    LONG status = ::RegQueryValueExW(k.get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS)
      fail("cannot read " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
    RegistryValue value;
    value.type = type;
    // For example, a 10-byte REG_SZ gets a 10-byte buffer.
    value.bytes.resize(size);
    status = ::RegQueryValueExW(k.get(), wide_name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(value.bytes.data()), &size);
    if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (status != ERROR_SUCCESS)
      fail("cannot read " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
    // Type and size are taken again from the second call, since the value may have been replaced
    // between the calls. The size may also shrink the buffer to the bytes actually written.
    value.type = type;
    value.bytes.resize(size);
    return value;
  }
}

std::optional<std::string> WindowsMachine::read_string(const std::string& key,
                                                       const std::string& name) {
  const std::optional<RegistryValue> value = read_value(key, name);
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
  // An odd trailing byte is dropped: 7 bytes give 3 wide characters.
  std::wstring text(value->bytes.size() / sizeof(wchar_t), L'\0');
  std::copy(value->bytes.begin(),
            value->bytes.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(wchar_t)),
            reinterpret_cast<char*>(text.data()));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // Values stored with or without a terminator read the same; a NUL inside the text, before other
  // characters, is kept.
  return wide::to_utf8(text);
}

std::optional<std::vector<std::string>> WindowsMachine::read_multi_string(const std::string& key,
                                                                          const std::string& name) {
  const std::optional<RegistryValue> value = read_value(key, name);
  if (!value || value->type != REG_MULTI_SZ) return std::nullopt;
  std::wstring list(value->bytes.size() / sizeof(wchar_t), L'\0');
  std::copy(value->bytes.begin(),
            value->bytes.begin() + static_cast<std::ptrdiff_t>(list.size() * sizeof(wchar_t)),
            reinterpret_cast<char*>(list.data()));
  // Texts end at each NUL; the list at an empty one (or at its end, when a
  // writer left the last NULs out).
  std::vector<std::string> texts;
  // For example, L"a\0bc\0\0" yields "a" and "bc" and stops at the empty text, and L"a\0bc" with
  // no terminators yields the same two texts through the npos branch.
  std::wstring_view rest = list;
  while (!rest.empty()) {
    const std::size_t end = rest.find(L'\0');
    const std::wstring_view text = rest.substr(0, end);
    if (text.empty()) break;
    texts.push_back(wide::to_utf8(text));
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return texts;
}

void WindowsMachine::write_value(const std::string& key, const std::string& name,
                                 const RegistryValue& value) {
  Key k;
  create_key(key, k);
  // The byte count includes whatever terminators the caller put into value.bytes.
  const LONG status = ::RegSetValueExW(k.get(), wide::from_utf8(name).c_str(), 0, value.type,
                                       reinterpret_cast<const BYTE*>(value.bytes.data()),
                                       static_cast<DWORD>(value.bytes.size()));
  if (status != ERROR_SUCCESS)
    fail("cannot write " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
}

void WindowsMachine::write_string(const std::string& key, const std::string& name,
                                  const std::string& text) {
  std::wstring wide_text = wide::from_utf8(text);
  wide_text.push_back(L'\0');
  // The pushed NUL is part of the stored bytes: "ab" is written as 6 bytes.
  write_value(key, name, {REG_SZ, wide_bytes(wide_text)});
}

void WindowsMachine::write_multi_string(const std::string& key, const std::string& name,
                                        const std::vector<std::string>& texts) {
  std::wstring list;
  for (const std::string& text : texts) {
    list += wide::from_utf8(text);
    list.push_back(L'\0');
  }
  // The final NUL ends the list. {"a","b"} is stored as L"a\0b\0\0", 10 bytes, and an empty vector
  // as a single NUL, 2 bytes.
  list.push_back(L'\0');
  write_value(key, name, {REG_MULTI_SZ, wide_bytes(list)});
}

void WindowsMachine::delete_value(const std::string& key, const std::string& name) {
  Key k;
  // A missing key has no values to delete, so the call returns quietly.
  if (!open_key(key, KEY_SET_VALUE, k)) return;
  const LONG status = ::RegDeleteValueW(k.get(), wide::from_utf8(name).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    fail("cannot delete " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
  }
}

void WindowsMachine::delete_key_if_empty(const std::string& key) {
  {
    Key k;
    if (!open_key(key, KEY_QUERY_VALUE, k)) return;
    DWORD subkeys = 0;
    DWORD values = 0;
    const LONG status = ::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr,
                                           nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) fail("cannot read " + hklm(key), static_cast<DWORD>(status));
    if (subkeys != 0 || values != 0) return;
  }
  // ERROR_FILE_NOT_FOUND is accepted in case the key was removed after the check.
  const LONG status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), VIEW, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    fail("cannot delete " + hklm(key), static_cast<DWORD>(status));
  }
}

void WindowsMachine::delete_key_tree(const std::string& key) {
  {
    Key k;
    // RegDeleteTreeW needs delete, enumerate, query and set rights on the opened key, and
    // KEY_ALL_ACCESS covers them.
    if (!open_key(key, KEY_ALL_ACCESS, k)) return;
    // With a null subkey it removes every subkey and value but leaves the key itself, hence the
    // separate delete afterwards.
    const LONG status = ::RegDeleteTreeW(k.get(), nullptr);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      fail("cannot delete " + hklm(key), static_cast<DWORD>(status));
    }
  }
  // Removes the now-empty key in the same view.
  const LONG status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), VIEW, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    fail("cannot delete " + hklm(key), static_cast<DWORD>(status));
  }
}

}  // namespace platform::machine_windows
