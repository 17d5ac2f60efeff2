// The Windows rule for a policy file and its folder, over access lists as
// the system reads them: owner, entries (kind, flags, mask, account). The
// reading itself is Windows code; this is the decision, on any system.
#include "platform/access_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::access::Descriptor;
using platform::access::Entry;
using Kind = Entry::Kind;

// These are the well-known account SIDs in the string form that entries and refusal messages use.
// SOMEONE is a user account that is neither the Administrators nor SYSTEM.
constexpr const char* SYSTEM = "S-1-5-18";
constexpr const char* ADMINS = "S-1-5-32-544";
constexpr const char* USERS = "S-1-5-32-545";
constexpr const char* LOCAL_SERVICE = "S-1-5-19";
constexpr const char* EVERYONE = "S-1-1-0";
constexpr const char* CREATOR_OWNER = "S-1-3-0";
constexpr const char* SOMEONE = "S-1-5-21-1004336348-1177238915-682003330-1001";

constexpr std::uint32_t FULL = 0x001f01ff;          // FILE_ALL_ACCESS
constexpr std::uint32_t READ_EXECUTE = 0x001200a9;  // icacls RX
constexpr std::uint32_t MODIFY = 0x001301bf;        // icacls M
// These are access-entry flags: inherit to files and folders, apply only to what is inherited, and
// copied from the parent. The cases show that inherit-only rights do not count on the object
// itself.
constexpr std::uint8_t OI_CI = 0x03;
constexpr std::uint8_t INHERIT_ONLY = 0x08;
constexpr std::uint8_t INHERITED = 0x10;

// What the installer leaves on the data folder and on a file in it.
std::vector<Entry> installed() {
  // SYSTEM and the Administrators have full control, while Users and Local Service may only read
  // and run. With an Administrators or SYSTEM owner, this list passes.
  return {{Kind::allow, OI_CI, FULL, SYSTEM},
          {Kind::allow, OI_CI, FULL, ADMINS},
          {Kind::allow, OI_CI, READ_EXECUTE, USERS},
          {Kind::allow, OI_CI, READ_EXECUTE, LOCAL_SERVICE}};
}

std::vector<Entry> installed_plus(Entry extra) {
  // A failing case adds exactly one entry to a passing list, so the message can only name that
  // entry.
  std::vector<Entry> entries = installed();
  entries.push_back(std::move(extra));
  return entries;
}

// why_not_administrators_only returns nullopt when only the Administrators or SYSTEM may change
// the object. Otherwise it returns one reason: the owner, a missing list, or the account and full
// mask of an entry that gives a changing right.
TEST(AccessRule, OnlyTheAdministratorsMayChangeIt) {
  struct Case {
    const char* name;
    Descriptor object;
    std::optional<std::string> why;
  };
  // Any single changing bit is enough, from writing data to taking ownership, and generic write or
  // generic all count too. Deny entries, inherit-only entries and read or run rights do not. An
  // empty list passes, while a missing list fails. The account text is echoed as given, even for
  // an entry of unknown kind.
  const Case cases[] = {
      {"as installed, owned by the Administrators", {ADMINS, true, installed()}, std::nullopt},
      {"owned by SYSTEM", {SYSTEM, true, installed()}, std::nullopt},
      {"an empty list", {ADMINS, true, {}}, std::nullopt},
      {"owned by a user",
       {SOMEONE, true, installed()},
       std::string("owned by ") + SOMEONE + ", not by the Administrators or SYSTEM"},
      {"owned by the service's own account",
       {LOCAL_SERVICE, true, installed()},
       "owned by S-1-5-19, not by the Administrators or SYSTEM"},
      {"no list at all",
       {ADMINS, false, {}},
       "it has no access list, which lets everyone change it"},
      {"the users may modify",
       {ADMINS, true, installed_plus({Kind::allow, INHERITED, MODIFY, USERS})},
       "S-1-5-32-545 may change it (rights 0x001301bf)"},
      {"everyone full control",
       {ADMINS, true, installed_plus({Kind::allow, 0, FULL, EVERYONE})},
       "S-1-1-0 may change it (rights 0x001f01ff)"},
      {"a user may write data only",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00000002, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00000002)"},
      {"a user may append (or add a folder)",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00000004, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00000004)"},
      {"a user may delete",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00010000, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00010000)"},
      {"a user may delete what is inside",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00000040, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00000040)"},
      {"a user may change the list",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00040000, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00040000)"},
      {"a user may take ownership",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00080000, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00080000)"},
      {"a user may write attributes",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x00000100, SOMEONE})},
       std::string(SOMEONE) + " may change it (rights 0x00000100)"},
      {"generic write",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x40000000, USERS})},
       "S-1-5-32-545 may change it (rights 0x40000000)"},
      {"generic all",
       {ADMINS, true, installed_plus({Kind::allow, 0, 0x10000000, USERS})},
       "S-1-5-32-545 may change it (rights 0x10000000)"},
      {"an entry of an unknown kind",
       {ADMINS, true, installed_plus({Kind::allow, 0, FULL, "(an entry of kind 5)"})},
       "(an entry of kind 5) may change it (rights 0x001f01ff)"},
      // Reading, running and reading the list change nothing.
      {"a user may read and run",
       {ADMINS, true, installed_plus({Kind::allow, 0, READ_EXECUTE | 0x00020000, SOMEONE})},
       std::nullopt},
      // Rights for what is created inside later are none on this object.
      {"creator owner, inherit only",
       {ADMINS, true,
        installed_plus({Kind::allow, OI_CI | INHERIT_ONLY, 0x10000000, CREATOR_OWNER})},
       std::nullopt},
      // A deny entry can only take rights away.
      {"a deny entry",
       {ADMINS, true, installed_plus({Kind::deny, 0, FULL, EVERYONE})},
       std::nullopt},
      // The first entry that gives a right away is named.
      {"two such entries",
       {ADMINS, true, {{Kind::allow, 0, MODIFY, USERS}, {Kind::allow, 0, FULL, EVERYONE}}},
       "S-1-5-32-545 may change it (rights 0x001301bf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole optional is compared, so a reason's wording, owner and eight-digit hex mask must
    // match exactly.
    EXPECT_EQ(platform::access::why_not_administrators_only(c.object), c.why);
  }
}

}  // namespace
