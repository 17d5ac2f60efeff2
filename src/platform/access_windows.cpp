// A security descriptor read into access_rule.h's records, so that the rule
// itself is the same code on every system.
#include "platform/access_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <string_view>

namespace platform::access {
namespace {

// For the tests under Wine only: CMake's ZPL_WINE_TEST_ADMINISTRATORS, empty
// in every other build (release builds included). Wine keeps no access
// lists and gives every file of the user who runs it that user's account
// as owner; a build for those tests counts that one account as the
// Administrators, so that a policy the tests write can be taken there.
constexpr std::string_view TEST_ADMINISTRATORS = ZPL_WINE_TEST_ADMINISTRATORS;

std::string sid_text(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return "(no owner)";
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "(unreadable account)";
  std::string copy(text);
  ::LocalFree(text);
  if (!TEST_ADMINISTRATORS.empty() && copy == TEST_ADMINISTRATORS) {
    return std::string(ADMINISTRATORS_SID);
  }
  return copy;
}

Entry entry_of(const ACE_HEADER* header) {
  Entry entry;
  entry.flags = header->AceFlags;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      entry.mask = ace->Mask;
      entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
      return entry;
    }
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_DENIED_ACE*>(header);
      entry.kind = Entry::Kind::deny;
      entry.mask = ace->Mask;
      entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
      return entry;
    }
    default: {
      // Every other kind keeps its mask where the plain ones do; read as
      // an allow for an account that is nobody's, it is never overlooked.
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      entry.mask = ace->Mask;
      entry.sid = "(an entry of kind " + std::to_string(header->AceType) + ")";
      return entry;
    }
  }
}

}  // namespace

std::optional<Descriptor> descriptor_of(PSID owner, PACL list) {
  Descriptor read;
  read.owner = sid_text(owner);
  read.has_list = list != nullptr;
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(list, i, &ace)) return std::nullopt;
    read.entries.push_back(entry_of(static_cast<const ACE_HEADER*>(ace)));
  }
  return read;
}

std::optional<Descriptor> read_descriptor(HANDLE handle) {
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<Descriptor> read;
  try {
    read = descriptor_of(owner, list);
  } catch (...) {
    ::LocalFree(descriptor);
    throw;
  }
  ::LocalFree(descriptor);
  return read;
}

}  // namespace platform::access
