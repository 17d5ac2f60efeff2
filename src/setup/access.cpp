#include "setup/access.h"

#include <cstdio>

namespace setup {

namespace {

bool trusted(std::string_view account, std::string_view own_account) {
  return account == SYSTEM_ACCOUNT || account == ADMINISTRATORS_ACCOUNT ||
         account == TRUSTED_INSTALLER_ACCOUNT || account == own_account;
}

std::string hex(std::uint32_t rights) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", rights);
  return text;
}

}  // namespace

std::optional<std::string> not_administrators_alone(const platform::FolderAccess& access,
                                                    std::string_view own_account) {
  if (!trusted(access.owner, own_account)) return "its owner is " + access.owner;
  if (!access.has_list) return "it has no access list, so everyone may change it";
  // An entry that denies does not make up for one that allows: which one
  // wins depends on their order and on the groups of whoever asks.
  for (const platform::AccessEntry& entry : access.entries) {
    if (entry.allows && (entry.rights & CHANGING_RIGHTS) != 0 &&
        !trusted(entry.account, own_account)) {
      return entry.account + " may change it (rights " + hex(entry.rights) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace setup
