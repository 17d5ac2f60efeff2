#include "setup/access.h"

#include <cstdio>

namespace setup {

namespace {

namespace access = platform::access;

bool trusted(std::string_view account, std::string_view own_account) {
  return account == access::SYSTEM_SID || account == access::ADMINISTRATORS_SID ||
         account == access::TRUSTED_INSTALLER_SID || account == own_account;
}

std::string hex(std::uint32_t rights) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(rights));
  return text;
}

}  // namespace

std::optional<std::string> not_administrators_alone(const platform::FolderAccess& folder,
                                                    std::string_view own_account) {
  if (!trusted(folder.owner, own_account)) return "its owner is " + folder.owner;
  if (!folder.has_list) return "it has no access list, so everyone may change it";
  // An entry that denies does not make up for one that allows: which one
  // wins depends on their order and on the groups of whoever asks.
  for (const access::Entry& entry : folder.entries) {
    if (entry.kind == access::Entry::Kind::allow && (entry.mask & access::CHANGING_RIGHTS) != 0 &&
        !trusted(entry.sid, own_account)) {
      return entry.sid + " may change it (rights " + hex(entry.mask) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace setup
