// Who may change a file on Windows, read from its security descriptor: the
// rule by which the agent takes a policy file (and its folder) as the
// administrators' own. Written without OS headers, so that the decision is
// the same code on every system and its tests run on Linux; the reading of
// the descriptor itself is in access_windows.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::access {

// The accounts that the agent's rule and the setup's name, as SID texts.
inline constexpr std::string_view ADMINISTRATORS_SID = "S-1-5-32-544";
inline constexpr std::string_view SYSTEM_SID = "S-1-5-18";
inline constexpr std::string_view TRUSTED_INSTALLER_SID =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// One entry of an access list as the descriptor holds it: `sid` in its
// string form ("S-1-5-32-545"), the entry's flags (INHERIT_ONLY_ACE is
// 0x08) and access mask. An entry of a kind that is neither a plain allow
// nor a plain deny reads as an allow, so that it is never overlooked.
struct Entry {
  enum class Kind { allow, deny };
  Kind kind = Kind::allow;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;
};

// A file's or folder's owner and access list; `has_list` false for a
// descriptor without any list (which lets everyone do everything). The
// agent reads it of the policy and its folder, the setup of the data
// folders (platform/setup/machine.h).
struct Descriptor {
  std::string owner;
  bool has_list = true;
  std::vector<Entry> entries;
};

// The rights that let an account change what a file says, or where it is:
// write data (or add a file to a folder), append (or add a folder), write
// extended attributes or attributes, delete a child, delete, change the
// access list, take ownership; the generic forms that include them.
inline constexpr std::uint32_t CHANGING_RIGHTS = 0x00000002 | 0x00000004 | 0x00000010 | 0x00000040 |
                                                 0x00000100 | 0x00010000 | 0x00040000 | 0x00080000 |
                                                 0x10000000 | 0x40000000;
inline constexpr std::uint8_t INHERIT_ONLY_FLAG = 0x08;  // INHERIT_ONLY_ACE

// Whether `owner` is one that the agent takes a policy from: the
// Administrators or SYSTEM. No other account, an administrator's own one
// included: which accounts are administrators cannot be told from the
// descriptor, and a standard user must never own the policy. The setup makes
// what it creates or keeps the Administrators' for this reason.
[[nodiscard]] bool owned_by_administrators(std::string_view owner);

// nullopt when only the Administrators and SYSTEM can change the object:
// one of them owns it, it has an access list, and no entry that applies to
// the object itself gives anyone else one of CHANGING_RIGHTS (deny entries
// are not weighed: they can only take rights away). Otherwise why not, in
// a few words for the service log.
[[nodiscard]] std::optional<std::string> why_not_administrators_only(const Descriptor& object);

}  // namespace platform::access
