// Whether a folder that was there before the installation can be used as
// it is: one that only the administrators can change. Read from its owner
// and access list (platform::FolderAccess), so that the rule is the same
// on every machine and tested apart from Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/setup/machine.h"

namespace setup {

// Accounts whose control of the data folder is the administrators' own.
inline constexpr std::string_view SYSTEM_ACCOUNT = "S-1-5-18";
inline constexpr std::string_view ADMINISTRATORS_ACCOUNT = "S-1-5-32-544";
inline constexpr std::string_view TRUSTED_INSTALLER_ACCOUNT =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The rights that change a folder or what it holds: add a file or a
// folder, write its attributes, delete it or anything in it, change its
// access list or its owner (and the generic forms that include them).
inline constexpr std::uint32_t CHANGING_RIGHTS = 0x00000002 | 0x00000004 | 0x00000010 | 0x00000040 |
                                                 0x00000100 | 0x00010000 | 0x00040000 | 0x00080000 |
                                                 0x10000000 | 0x40000000;

// nullopt when the folder is the administrators' alone: owned by SYSTEM,
// the Administrators, TrustedInstaller or `own_account` (the administrator
// or the system account that runs the installation), and no entry of its
// access list lets any other account change it. Otherwise why not, for the
// setup log. (The agent takes a policy only from a folder owned by SYSTEM or
// the Administrators: the setup gives a folder that it keeps to the
// Administrators when another of these owns it.)
[[nodiscard]] std::optional<std::string> not_administrators_alone(
    const platform::FolderAccess& access, std::string_view own_account);

}  // namespace setup
