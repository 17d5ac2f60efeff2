// What the configuration program writes: the two files' contents, the
// browser policy lists and their entries, and the record of those entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/policy.h"
#include "setup/params.h"

namespace setup {

// {"default_ip": "10.0.0.5", "default_port": 9100}: ASCII, so UTF-8 without
// a byte-order mark, as the agent reads it.
[[nodiscard]] std::string defaults_file(const Printer& printer);

using common::POLICY_PRINTER_NAMES;  // the policy's list of installed printers' names

// {"allowed_origins": [...], "allowed_printers": [...],
// "allowed_printer_names": [...]}, in that order, with the members
// that the parameters ask for; nullopt when they ask for none. A member that
// no parameter names is kept as it stands in `existing`, the policy file in
// place, when that is one the agent can use: adding printers must not lift
// a lock on the sites, nor the other way round.
[[nodiscard]] std::optional<std::string> policy_file(
    const Params& params, const std::optional<std::string>& existing = std::nullopt);

// Why the policy file in place cannot be used, or nullopt when it can: as
// the agent reads it, with the names' member checked by the names' own
// rule (bad_printer_name), so that a file that holds one is kept whether or
// not the agent's reader knows that member.
[[nodiscard]] std::optional<std::string> why_unusable_policy(const std::string& bytes);

// The host name of an https:// origin as Firefox's SkipDomains takes it:
// no scheme, no port, lower case, an IPv6 address without its brackets.
[[nodiscard]] std::string firefox_host(std::string_view origin);

// One list of a browser's machine policy: a registry key whose values "1",
// "2", ... each hold one entry, shared with whatever else manages the browser.
struct PolicyList {
  std::string key;  // under HKLM
  bool host_names;  // entries are host names (Firefox), else origins
};
[[nodiscard]] const std::vector<PolicyList>& policy_lists();

// The entry of `origin` in `list`.
[[nodiscard]] std::string policy_entry(const PolicyList& list, std::string_view origin);

// A record value's name, "<list key>\<value name>", and back; the split is
// at the last "\" (value names are numbers). nullopt for a name without one.
[[nodiscard]] std::string record_name(std::string_view list_key, std::string_view value_name);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> split_record_name(
    std::string_view name);

}  // namespace setup
