#include "setup/contents.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"
#include "common/policy.h"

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
  if (!params.lock_origins && params.allowed_printers.empty()) return std::nullopt;
  std::optional<common::Value> kept;
  if (existing) {
    try {
      (void)common::read_policy(*existing);
      kept = common::parse_json(*existing);
    } catch (const std::exception&) {
      // Unusable: the parameters' policy replaces it whole.
    }
  }
  const auto member = [&](std::string_view name) -> const common::Value* {
    return kept ? kept->find(name) : nullptr;
  };
  common::Object members;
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
  return common::write_json(common::Value::object(std::move(members)));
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
  const std::size_t at = name.rfind('\\');
  if (at == std::string_view::npos || at == 0 || at + 1 == name.size()) return std::nullopt;
  return std::pair{std::string(name.substr(0, at)), std::string(name.substr(at + 1))};
}

}  // namespace setup
