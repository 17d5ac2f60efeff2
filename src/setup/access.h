// Whether a folder that was there before the installation can be used as
// it is: one that only the administrators can change. Read from its owner
// and access list (platform::FolderAccess, the agent's descriptor record),
// with the agent's mask of changing rights and accounts (access_rule.h), so
// that the rule is the same on every machine and tested apart from Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/setup/machine.h"

namespace setup {

// nullopt when the folder is the administrators' alone: owned by SYSTEM,
// the Administrators, TrustedInstaller or `own_account` (the administrator
// or the system account that runs the installation), and no entry of its
// access list, inherit-only ones included (they pass their rights to what is
// made inside later), lets any other account change it. Otherwise why not,
// for the setup log. (The agent takes a policy only from a folder owned by
// SYSTEM or the Administrators: the setup gives a folder that it keeps to
// the Administrators when another of these owns it.)
[[nodiscard]] std::optional<std::string> not_administrators_alone(
    const platform::FolderAccess& access, std::string_view own_account);

}  // namespace setup
