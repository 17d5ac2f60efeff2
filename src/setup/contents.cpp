/*
 * Builds the contents the setup writes: the defaults and policy JSON files, and the browser policy
 * entries that allow the page's origins. policy_file keeps members of an existing policy only when
 * why_unusable_policy accepts that policy, so a file it rejects is replaced, not merged.
 * policy_lists names the browser keys, and policy_entry turns an origin into the entry each key
 * takes. record_name and split_record_name join and split a key and a value name at a backslash.
 */
#include "setup/contents.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"
#include "common/policy.h"
#include "common/text.h"

namespace setup {

namespace {

common::Value string_list(const std::vector<std::string>& items) {
  common::Array array;
  for (const std::string& item : items) array.push_back(common::Value::string(item));
  return common::Value::array(std::move(array));
}

}  // namespace

std::string defaults_file(const Printer& printer) {
  return common::write_json(common::Value::object({
      {"default_ip", common::Value::string(printer.host)},
      {"default_port", common::Value::integer(common::BigInt(printer.port))},
  }));
}

std::optional<std::string> policy_file(const Params& params,
                                       const std::optional<std::string>& existing) {
  // With nothing to lock, no policy content is produced at all.
  if (!params.lock_origins && params.allowed_printers.empty() &&
      params.allowed_printer_names.empty()) {
    return std::nullopt;
  }
  std::optional<common::Value> kept;
  // With no existing file, or one that fails the check, kept stays empty and every member comes
  // from params alone.
  if (existing && !why_unusable_policy(*existing)) kept = common::parse_json(*existing);
  const auto member = [&](std::string_view name) -> const common::Value* {
    return kept ? kept->find(name) : nullptr;
  };
  common::Object members;
  // Each of the three members comes from params when given, else from the existing policy as it
  // was; any other member of the existing file is dropped.
  if (params.lock_origins) {
    members.emplace_back(common::POLICY_ORIGINS, string_list(params.origins));
  } else if (const common::Value* origins = member(common::POLICY_ORIGINS)) {
    members.emplace_back(common::POLICY_ORIGINS, *origins);
  }
  if (!params.allowed_printers.empty()) {
    members.emplace_back(common::POLICY_PRINTERS, string_list(params.allowed_printers));
  } else if (const common::Value* printers = member(common::POLICY_PRINTERS)) {
    members.emplace_back(common::POLICY_PRINTERS, *printers);
  }
  if (!params.allowed_printer_names.empty()) {
    members.emplace_back(POLICY_PRINTER_NAMES, string_list(params.allowed_printer_names));
  } else if (const common::Value* names = member(POLICY_PRINTER_NAMES)) {
    members.emplace_back(POLICY_PRINTER_NAMES, *names);
  }
  return common::write_json(common::Value::object(std::move(members)));
}

std::optional<std::string> why_unusable_policy(const std::string& bytes) {
  try {
    if (bytes.size() > common::MAX_POLICY_BYTES || bytes.starts_with("\xEF\xBB\xBF") ||
        !common::is_well_formed_utf8(bytes)) {
      (void)common::read_policy(bytes);  // says which
    }
    // A name given twice makes parse_json throw, so the policy is unusable.
    const common::Value value = common::parse_json(bytes, common::RepeatedNames::refused);
    const common::Value* names =
        value.is(common::Value::Kind::object) ? value.find(POLICY_PRINTER_NAMES) : nullptr;
    // Without the printer-names member, read_policy alone judges the whole text and throws on any
    // fault it finds.
    if (names == nullptr) {
      (void)common::read_policy(bytes);
      return std::nullopt;
    }
    const auto bad = [](const common::Value& name) {
      return !name.is(common::Value::Kind::string) || bad_printer_name(name.as_string());
    };
    // The member must be an array whose every item is a string that bad_printer_name accepts.
    if (!names->is(common::Value::Kind::array) ||
        std::any_of(names->as_array().begin(), names->as_array().end(), bad)) {
      return std::string(POLICY_PRINTER_NAMES) + " is not a list of printer names";
    }
    // The other members are written out again without the names member, so read_policy judges the
    // rest as it would any policy.
    common::Object rest;
    for (const auto& member : value.as_object()) {
      if (member.first != POLICY_PRINTER_NAMES) rest.push_back(member);
    }
    (void)common::read_policy(common::write_json(common::Value::object(std::move(rest))));
    return std::nullopt;
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string firefox_host(std::string_view origin) {
  std::string_view rest = origin.substr(origin.find("://") + 3);
  std::string_view host;
  if (rest.starts_with('[')) {
    host = rest.substr(1, rest.find(']') - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Chrome and Edge: LoopbackNetworkAllowedForUrls, and
// LocalNetworkAccessAllowedForUrls for the versions before it; Firefox
// (ESR 153 and later): LocalNetworkAccess's SkipDomains, host names only.
const std::vector<PolicyList>& policy_lists() {
  // The second member marks the list that takes host names rather than whole origins.
  static const std::vector<PolicyList> lists = {
      {"Software\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls", false},
      {"Software\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls", false},
      {"Software\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls", false},
      {"Software\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls", false},
      {"Software\\Policies\\Mozilla\\Firefox\\LocalNetworkAccess\\SkipDomains", true},
  };
  return lists;
}

std::string policy_entry(const PolicyList& list, std::string_view origin) {
  return list.host_names ? firefox_host(origin) : std::string(origin);
}

std::string record_name(std::string_view list_key, std::string_view value_name) {
  return std::string(list_key) + "\\" + std::string(value_name);
}

std::optional<std::pair<std::string, std::string>> split_record_name(std::string_view name) {
  // Splitting at the last backslash keeps a key's own backslashes: "A\B\C" gives "A\B" and "C"; no
  // backslash, or one at either end, gives nullopt, since key or value name would be empty.
  const std::size_t at = name.rfind('\\');
  if (at == std::string_view::npos || at == 0 || at + 1 == name.size()) return std::nullopt;
  return std::pair{std::string(name.substr(0, at)), std::string(name.substr(at + 1))};
}

}  // namespace setup
