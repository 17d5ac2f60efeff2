/*
 * Decides from an owner and access entries whether only the Administrators and SYSTEM can change
 * an object. The owner is checked first, then whether a list exists, then each allow entry that
 * applies to the object itself. The first failure comes back as a short reason.
 */
#include "platform/access_rule.h"

#include <cstdio>

namespace platform::access {
namespace {

bool is_administrators(std::string_view sid) {
  return sid == ADMINISTRATORS_SID || sid == SYSTEM_SID;
}

std::string hex(std::uint32_t mask) {
  char text[16];
  // A mask of 6 prints as "0x00000006": eleven bytes with the terminator, within the buffer.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(mask));
  return text;
}

}  // namespace

bool owned_by_administrators(std::string_view owner) { return is_administrators(owner); }

std::optional<std::string> why_not_administrators_only(const Descriptor& object) {
  if (!owned_by_administrators(object.owner)) {
    return "owned by " + object.owner + ", not by the Administrators or SYSTEM";
  }
  if (!object.has_list) return std::string("it has no access list, which lets everyone change it");
  for (const Entry& entry : object.entries) {
    // An inherit-only entry gives its rights to what is created inside
    // later, not to this object.
    if (entry.kind != Entry::Kind::allow || (entry.flags & INHERIT_ONLY_FLAG) != 0) continue;
    // Administrators and SYSTEM entries pass whatever their mask holds.
    if (is_administrators(entry.sid)) continue;
    if ((entry.mask & CHANGING_RIGHTS) != 0) {
      return entry.sid + " may change it (rights " + hex(entry.mask) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace platform::access
