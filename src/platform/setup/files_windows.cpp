// Files and the system's own programs for the configuration program, through
// the wide API.
#include <windows.h>
// clang-format off: these need windows.h first
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

#include "platform/access_windows.h"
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

// Memory that the security functions allocate.
struct LocalMemory {
  void* memory = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "(unknown account)";
  std::string out = wide::to_utf8(text);
  ::LocalFree(text);
  return out;
}

// SYSTEM and the Administrators full control, the users and LocalService
// read and list; passed on to folders and files inside; nothing inherited.
constexpr wchar_t PRIVATE_FOLDER_ACCESS[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;LS)";

// The owner that the agent requires of the policy file and its folder.
// Named on everything the setup makes there, since an object that names
// none gets the token's default owner, which for an administrator may be
// their own account ("System objects: Default owner for objects created by
// members of the Administrators group"). An elevated administrator's token
// and the system account's hold the Administrators as a group they may
// name as owner.
DWORD set_administrators_as_owner(HANDLE object) {
  LocalMemory sid;
  if (!::ConvertStringSidToSidW(wide::from_utf8(access::ADMINISTRATORS_SID).c_str(), &sid.memory)) {
    return ::GetLastError();
  }
  return ::SetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                           static_cast<PSID>(sid.memory), nullptr, nullptr, nullptr);
}

bool create_with(const std::wstring& path, const std::wstring& descriptor) {
  LocalMemory memory;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                              &memory.memory, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, memory.memory, FALSE};
  return ::CreateDirectoryW(path.c_str(), &attributes) != 0;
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
    Handle file(::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_OWNER, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot write " + temporary, ::GetLastError());
    try {
      // The access list is the folder's, passed down; only the owner is named.
      if (const DWORD code = set_administrators_as_owner(file.get()); code != ERROR_SUCCESS) {
        fail("cannot make the Administrators the owner of " + temporary, code);
      }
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

void WindowsMachine::create_private_directory(const std::string& path) {
  // Never with the token's default owner instead: a folder owned by the
  // administrator's own account holds no policy that the agent takes.
  // ERROR_INVALID_OWNER: this program does not run elevated.
  if (!create_with(wide::from_utf8(path), std::wstring(L"O:BA") + PRIVATE_FOLDER_ACCESS)) {
    fail("cannot create " + path + " owned by the Administrators", ::GetLastError());
  }
}

void WindowsMachine::give_to_administrators(const std::string& path) {
  // Not a link (take_folder refused one), and only administrators may change
  // it: the folder named is the folder judged.
  Handle folder(::CreateFileW(wide::from_utf8(path).c_str(), READ_CONTROL | WRITE_OWNER,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) fail("cannot open " + path + " to change its owner", ::GetLastError());
  if (const DWORD code = set_administrators_as_owner(folder.get()); code != ERROR_SUCCESS) {
    fail("cannot make the Administrators the owner of " + path, code);
  }
}

void WindowsMachine::move_directory(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(wide::from_utf8(from).c_str(), wide::from_utf8(to).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    fail("cannot move " + from + " to " + to, ::GetLastError());
  }
}

std::optional<FolderAccess> WindowsMachine::folder_access(const std::string& path) {
  PSID owner = nullptr;
  PACL list = nullptr;
  LocalMemory descriptor;
  if (::GetNamedSecurityInfoW(wide::from_utf8(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &list, nullptr, &descriptor.memory) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Read as the agent reads the policy's folder.
  return access::descriptor_of(owner, list);
}

std::string WindowsMachine::own_account() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // Aligned for the structure that it holds.
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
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
