// The configuration program's machine on Windows: the registry's 64-bit
// view of HKLM, files through the wide API, the system's own programs.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

// Every registry call here ORs this in, so a 32-bit build of the program still reads and writes
// the 64-bit view of HKLM, the same keys that a 64-bit process sees.
constexpr REGSAM VIEW = KEY_WOW64_64KEY;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address through
// the cast pointer; LocalFree returns it. When no text is found for the code, n is 0 and the
// result is, for code 5, "error 5".
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text =
      n ? wide::to_utf8(std::wstring_view(buffer, n)) : "error " + std::to_string(code);
  if (buffer) ::LocalFree(buffer);
  // The system's texts usually end in a period and "\r\n"; all of these are trimmed from the end
  // so that fail can build one line, e.g. "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// The message names the step and the system's text, such as "cannot write <path>: Access is
// denied"; the code is passed on to OsError with the text.
[[noreturn]] void fail(const std::string& what, DWORD code) {
  throw OsError(static_cast<int>(code), what + ": " + system_text(code));
}

// Only for messages: every key name here is relative to HKEY_LOCAL_MACHINE, which each registry
// call opens from.
std::string hklm(const std::string& key) { return "HKLM\\" + key; }

// Owns an open registry key.
class Key {
 public:
  // Starts empty, and the destructor closes only a key that a call filled in. Without copy or move
  // operations, each key is closed by the scope that declared it.
  Key() = default;
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// false when the key is missing; throws for any other failure.
bool open_key(const std::string& key, REGSAM access, Key& out) {
  // The UTF-8 path is converted for the wide API and the requested access gets VIEW added.
  const LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), 0,
                                      access | VIEW, out.out());
  // A missing key is an answer, not a failure, for key_exists, value_names, read_value,
  // delete_value and the deletes; any other status, such as access denied, throws instead of
  // reading as missing.
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) fail("cannot open " + hklm(key), static_cast<DWORD>(status));
  return true;
}

// RegCreateKeyExW opens the key when it exists and creates it otherwise, with query and set
// access, which write_value needs.
void create_key(const std::string& key, Key& out) {
  const LONG status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | VIEW, nullptr, out.out(), nullptr);
  if (status != ERROR_SUCCESS) fail("cannot create " + hklm(key), static_cast<DWORD>(status));
}

// Reinterprets the UTF-16 units as raw bytes for RegistryValue; on Windows wchar_t is 2 bytes, so
// L"ab" with its terminator (3 units) gives 6 bytes.
std::string wide_bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Owns a kernel handle.
class Handle {
 public:
  // close() may be called early; it resets handle_ to null, so the destructor's later close does
  // nothing.
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void close() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE* out() { return &handle_; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// WriteFile may write fewer bytes than asked, so the written part is dropped and the rest written
// again until nothing is left; a write of 0 bytes throws, which ends the loop instead of repeating
// forever.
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

// A console gets the line through WriteConsoleW as UTF-16, so that non-ASCII text shows whatever
// the console's code page; a redirected handle, for which GetConsoleMode fails, gets the UTF-8
// bytes through WriteFile. Write failures are ignored.
void write_handle_line(DWORD which, std::string_view line) noexcept {
  try {
    const HANDLE out = ::GetStdHandle(which);
    // A process with no such handle, such as one started without a console or redirection, writes
    // nothing.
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

// Each method opens what it needs and closes it before returning, so an instance keeps no state
// between calls; failures throw OsError through fail, except in the noexcept methods and where a
// missing item is an answer.
class WindowsMachine final : public Machine {
 public:
  // True only when the key opens for reading; a key that exists but cannot be opened throws rather
  // than reading as absent.
  bool key_exists(const std::string& key) override {
    Key k;
    return open_key(key, KEY_QUERY_VALUE, k);
  }

  std::vector<std::string> value_names(const std::string& key) override {
    Key k;
    std::vector<std::string> names;
    if (!open_key(key, KEY_QUERY_VALUE, k)) return names;
    // Values are listed by index until ERROR_NO_MORE_ITEMS; a key with no values, like a missing
    // key, gives an empty list.
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];  // the longest value name is 16383 characters
      // On input the size in characters including the terminator; on return the name's length
      // without it, so the view takes exactly the name.
      DWORD length = 16384;
      const LONG status =
          ::RegEnumValueW(k.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) return names;
      if (status != ERROR_SUCCESS) fail("cannot list " + hklm(key), static_cast<DWORD>(status));
      names.push_back(wide::to_utf8(std::wstring_view(name, length)));
    }
  }

  // Two calls: the first asks only for the type and size, the second fills a buffer of that size.
  // When the value grew in between, ERROR_MORE_DATA sends the loop back to ask for the size again.
  std::optional<RegistryValue> read_value(const std::string& key,
                                          const std::string& name) override {
    Key k;
    if (!open_key(key, KEY_QUERY_VALUE, k)) return std::nullopt;
    const std::wstring wide_name = wide::from_utf8(name);
    for (;;) {
      DWORD type = 0;
      DWORD size = 0;
      LONG status = ::RegQueryValueExW(k.get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
      if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (status != ERROR_SUCCESS)
        fail("cannot read " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
      RegistryValue value;
      value.type = type;
      value.bytes.resize(size);
      status = ::RegQueryValueExW(k.get(), wide_name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.bytes.data()), &size);
      if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
      if (status != ERROR_SUCCESS)
        fail("cannot read " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
      // The second call reports the size and type actually stored, which may differ from the first
      // answer if the value was rewritten, so both are taken again and the bytes cut to that size.
      value.type = type;
      value.bytes.resize(size);
      return value;
    }
  }

  // Only REG_SZ and REG_EXPAND_SZ count; any other type gives nullopt as a missing value does, and
  // REG_EXPAND_SZ comes back unexpanded. An odd last byte is dropped, and all trailing nulls are
  // removed: the bytes of L"ab\0" give "ab".
  std::optional<std::string> read_string(const std::string& key, const std::string& name) override {
    const std::optional<RegistryValue> value = read_value(key, name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    std::wstring text(value->bytes.size() / sizeof(wchar_t), L'\0');
    std::copy(value->bytes.begin(),
              value->bytes.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(wchar_t)),
              reinterpret_cast<char*>(text.data()));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return wide::to_utf8(text);
  }

  // The key is created when missing, and the value replaces any value of that name, whatever its
  // old type.
  void write_value(const std::string& key, const std::string& name,
                   const RegistryValue& value) override {
    Key k;
    create_key(key, k);
    const LONG status = ::RegSetValueExW(k.get(), wide::from_utf8(name).c_str(), 0, value.type,
                                         reinterpret_cast<const BYTE*>(value.bytes.data()),
                                         static_cast<DWORD>(value.bytes.size()));
    if (status != ERROR_SUCCESS)
      fail("cannot write " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
  }

  // REG_SZ data is stored with its terminating null, so one is appended before the text becomes
  // bytes.
  void write_string(const std::string& key, const std::string& name,
                    const std::string& text) override {
    std::wstring wide_text = wide::from_utf8(text);
    wide_text.push_back(L'\0');
    write_value(key, name, {REG_SZ, wide_bytes(wide_text)});
  }

  // Each string is followed by a null and one more null ends the list: {"a", "b"} gives
  // L"a\0b\0\0", and an empty list a single null.
  void write_multi_string(const std::string& key, const std::string& name,
                          const std::vector<std::string>& texts) override {
    std::wstring list;
    for (const std::string& text : texts) {
      list += wide::from_utf8(text);
      list.push_back(L'\0');
    }
    list.push_back(L'\0');
    write_value(key, name, {REG_MULTI_SZ, wide_bytes(list)});
  }

  // A missing key or value is already the wanted state, so neither is an error.
  void delete_value(const std::string& key, const std::string& name) override {
    Key k;
    if (!open_key(key, KEY_SET_VALUE, k)) return;
    const LONG status = ::RegDeleteValueW(k.get(), wide::from_utf8(name).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      fail("cannot delete " + hklm(key) + "\\" + name, static_cast<DWORD>(status));
    }
  }

  // The handle is closed by leaving the block before the delete. The key is deleted only when it
  // has no subkeys and no values; a key already gone by then counts as deleted.
  void delete_key_if_empty(const std::string& key) override {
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
    const LONG status =
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), VIEW, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      fail("cannot delete " + hklm(key), static_cast<DWORD>(status));
    }
  }

  // RegDeleteTreeW with no subkey name removes everything beneath the key but leaves the key
  // itself, hence the second delete; KEY_ALL_ACCESS covers the rights it needs.
  void delete_key_tree(const std::string& key) override {
    {
      Key k;
      if (!open_key(key, KEY_ALL_ACCESS, k)) return;
      const LONG status = ::RegDeleteTreeW(k.get(), nullptr);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        fail("cannot delete " + hklm(key), static_cast<DWORD>(status));
      }
    }
    const LONG status =
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide::from_utf8(key).c_str(), VIEW, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      fail("cannot delete " + hklm(key), static_cast<DWORD>(status));
    }
  }

  // Any failure of GetFileAttributesW, not only a missing path, reads as false, and so does a
  // directory.
  bool file_exists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(wide::from_utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool directory_exists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(wide::from_utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::optional<std::string> read_file(const std::string& path) override {
    return platform::read_regular_file(path);
  }

  // The bytes go to path + ".setup-new", flushed to disk, and one MoveFileExW puts them in place,
  // so this call never leaves path half written. The temporary is closed before DeleteFileW,
  // because its share mode of 0 would make the delete fail.
  void replace_file(const std::string& path, std::string_view bytes) override {
    const std::string temporary = path + ".setup-new";
    const std::wstring wide_temporary = wide::from_utf8(temporary);
    {
      // CREATE_ALWAYS truncates a temporary left by an earlier attempt; share mode 0 keeps others
      // from opening it meanwhile.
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
      // The code is read before DeleteFileW, which may change the thread's last error.
      const DWORD code = ::GetLastError();
      ::DeleteFileW(wide_temporary.c_str());
      fail("cannot replace " + path, code);
    }
  }

  // An existing destination is replaced, and MOVEFILE_WRITE_THROUGH returns only once the move has
  // been written to disk.
  void move_file(const std::string& from, const std::string& to) override {
    if (!::MoveFileExW(wide::from_utf8(from).c_str(), wide::from_utf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail("cannot move " + from + " to " + to, ::GetLastError());
    }
  }

  void copy_file(const std::string& from, const std::string& to) override {
    // FALSE for fail-if-exists: an existing destination is overwritten.
    if (!::CopyFileW(wide::from_utf8(from).c_str(), wide::from_utf8(to).c_str(), FALSE)) {
      fail("cannot copy " + from + " to " + to, ::GetLastError());
    }
  }

  // OPEN_ALWAYS creates an empty file or opens an existing one without touching its content; the
  // handle closes on return.
  void touch_file(const std::string& path) override {
    Handle file(::CreateFileW(wide::from_utf8(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot create " + path, ::GetLastError());
  }

  // A file already gone, or a folder on its path that is missing, counts as deleted.
  void delete_file(const std::string& path) override {
    if (!::DeleteFileW(wide::from_utf8(path).c_str())) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
        fail("cannot delete " + path, code);
      }
    }
  }

  // An existing folder is accepted; only the last component is created, so a missing parent fails.
  void create_directory(const std::string& path) override {
    if (!::CreateDirectoryW(wide::from_utf8(path).c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_ALREADY_EXISTS) fail("cannot create " + path, code);
    }
  }

  void remove_directory_if_empty(const std::string& path) override {
    // Fails, as wanted, for a folder that still holds anything.
    ::RemoveDirectoryW(wide::from_utf8(path).c_str());
  }

  // FILE_APPEND_DATA without other write access makes each WriteFile go to the current end of the
  // file, so other holders of the shared log are not overwritten; OPEN_ALWAYS creates it at the
  // first line.
  void append_line(const std::string& path, std::string_view line) noexcept override {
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

  // The program is looked for only in the system folder, not on PATH or in the current folder. The
  // arguments are added unchanged after the quoted path, so the caller quotes any that hold
  // blanks. Standard output and error arrive mixed in `output`.
  int run_system_program(const std::string& program, const std::string& arguments,
                         std::string& output) override {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(folder.data(), MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small;
    // neither leaves a usable folder.
    if (n == 0 || n >= MAX_PATH) fail("cannot find the system folder", ::GetLastError());
    folder.resize(n);
    const std::wstring path = folder + L"\\" + wide::from_utf8(program);
    std::wstring command = L"\"" + path + L"\" " + wide::from_utf8(arguments);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
      fail("cannot run " + program, ::GetLastError());
    }
    ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    // Standard input from NUL, so a tool that reads input gets end of file at once instead of
    // waiting.
    Handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = write_end.get();
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &process)) {
      fail("cannot run " + program, ::GetLastError());
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    write_end.close();  // the pipe ends when the program's copy closes
    char buffer[4096];
    // All output is read before waiting: a child blocked on a full pipe would otherwise never
    // exit. ReadFile fails once every write end is closed, which ends the loop.
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
      output.append(buffer, got);
    }
    ::WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_handle.get(), &code)) {
      fail("cannot run " + program, ::GetLastError());
    }
    // The DWORD exit code becomes an int, so a code of 0xC0000005 comes back negative.
    return static_cast<int>(code);
  }

  std::optional<std::string> env(const std::string& name) override {
    return platform::get_env(name);
  }

  void write_stdout(std::string_view line) noexcept override {
    write_handle_line(STD_OUTPUT_HANDLE, line);
  }
  void write_stderr(std::string_view line) noexcept override {
    write_handle_line(STD_ERROR_HANDLE, line);
  }
};

}  // namespace

// Each call returns a new instance; instances share no state.
std::unique_ptr<Machine> local_machine() { return std::make_unique<WindowsMachine>(); }

// The program's name ends at the closing quote when it begins with one,
// else at the first blank or tab, as the C runtime takes it.
std::string command_line_arguments() {
  // For "\"C:\\p\\setup.exe\"  /x a" the result is "/x a"; without a closing quote the whole line
  // is the name and the result is empty. Only blanks before the first argument are skipped; the
  // rest is kept as written.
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
