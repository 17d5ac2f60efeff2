// The rule that decides whether a folder that was there before the
// installation is used as it is, over owners and access lists as Windows
// reports them.
#include "setup/access.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

// This is the well-known full-access mask of a Windows file. A folder whose allowing entries carry
// this mask for anyone but the accepted owners is rejected.
constexpr std::uint32_t FULL = 0x001f01ff;
// The cases show this mask as one that does not count as changing: Users may hold it and the
// folder still passes.
constexpr std::uint32_t READ_AND_LIST = 0x001200a9;
// This SID stands for the administrator doing the installation. It is passed as the second
// argument, and it is accepted both as the owner and as the holder of full access.
const std::string OWN = "S-1-5-21-1-2-3-500";
const std::string USERS = "S-1-5-32-545";

// The zero is the entry's flags field. Every case here builds its entries through these two
// helpers.
platform::access::Entry allow(std::string sid, std::uint32_t mask) {
  return {platform::access::Entry::Kind::allow, 0, mask, std::move(sid)};
}
platform::access::Entry deny(std::string sid, std::uint32_t mask) {
  return {platform::access::Entry::Kind::deny, 0, mask, std::move(sid)};
}

// The result is empty when the folder may be used. Otherwise it is one reason. A foreign owner is
// named in the reason. So is a missing access list. So is the first allowing entry whose mask
// holds any changing right, and that reason gives the whole mask in eight hex digits
// (READ_AND_LIST | 0x40 shows as 0x001200e9). Denying entries never offset an allowing one, and on
// their own they pass.
TEST(SetupFolderAccess, OnlyTheAdministratorsMayChangeIt) {
  const platform::access::Entry system = allow("S-1-5-18", FULL);
  const platform::access::Entry admins = allow("S-1-5-32-544", FULL);
  const platform::access::Entry users_read = allow(USERS, READ_AND_LIST);
  struct Case {
    const char* name;
    platform::FolderAccess access;
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"the installation's own", {"S-1-5-32-544", true, {system, admins, users_read}}, {}},
      {"owned by SYSTEM", {"S-1-5-18", true, {system, admins}}, {}},
      {"owned by TrustedInstaller",
       {std::string(platform::access::TRUSTED_INSTALLER_SID), true, {admins}},
       {}},
      {"owned by the administrator who installs", {OWN, true, {allow(OWN, FULL), users_read}}, {}},
      {"a user's",
       {"S-1-5-21-1-2-3-1001", true, {system, admins}},
       "its owner is S-1-5-21-1-2-3-1001"},
      {"no access list",
       {"S-1-5-32-544", false, {}},
       "it has no access list, so everyone may change it"},
      // What %ProgramData% passes down: users may add files and folders.
      {"inherited from ProgramData",
       {"S-1-5-32-544", true, {system, admins, users_read, allow(USERS, 0x00000006)}},
       "S-1-5-32-545 may change it (rights 0x00000006)"},
      {"CREATOR OWNER",
       {"S-1-5-32-544", true, {admins, allow("S-1-3-0", 0x10000000)}},
       "S-1-3-0 may change it (rights 0x10000000)"},
      {"everyone may delete it",
       {"S-1-5-32-544", true, {admins, allow("S-1-1-0", 0x00010000)}},
       "S-1-1-0 may change it (rights 0x00010000)"},
      {"a user may change its access list",
       {"S-1-5-32-544", true, {admins, allow("S-1-5-21-1-2-3-1001", 0x00040000)}},
       "S-1-5-21-1-2-3-1001 may change it (rights 0x00040000)"},
      {"a user may take it over",
       {"S-1-5-32-544", true, {admins, allow("S-1-5-21-1-2-3-1001", 0x00080000)}},
       "S-1-5-21-1-2-3-1001 may change it (rights 0x00080000)"},
      {"generic write",
       {"S-1-5-32-544", true, {allow(USERS, 0x40000000)}},
       "S-1-5-32-545 may change it (rights 0x40000000)"},
      {"a user may delete what is inside",
       {"S-1-5-32-544", true, {allow(USERS, READ_AND_LIST | 0x00000040)}},
       "S-1-5-32-545 may change it (rights 0x001200e9)"},
      // A denying entry does not make up for an allowing one.
      {"denied first, allowed after",
       {"S-1-5-32-544", true, {deny(USERS, FULL), allow(USERS, FULL)}},
       "S-1-5-32-545 may change it (rights 0x001f01ff)"},
      {"only denied", {"S-1-5-32-544", true, {admins, deny(USERS, FULL)}}, {}},
      // As Wine reports a folder of mode 0755, and one of 0777.
      {"Wine, not writable by others",
       {OWN, true, {system, allow(OWN, FULL), allow("S-1-1-0", READ_AND_LIST)}},
       {}},
      {"Wine, writable by others",
       {OWN, true, {system, allow(OWN, FULL), allow("S-1-1-0", 0x001301ff)}},
       "S-1-1-0 may change it (rights 0x001301ff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reasons are compared as whole strings, so any change to their wording or hex format
    // breaks these expectations.
    EXPECT_EQ(not_administrators_alone(c.access, OWN), c.why);
  }
}

}  // namespace
}  // namespace setup
