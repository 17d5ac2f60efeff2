// Stand-in for the agent's own policy entry rules until they land; it
// follows the same grammar closely enough for the installers' checks.
#include <string>

#include "common/policy.h"
#include "setup/params.h"

namespace common {

namespace {

// A prefix length: digits with no leading zero, up to `most`, such as "24" for IPv4; "33" is
// refused there. Three digits at most keep stoi in range.
bool is_bits(std::string_view text, int most) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  if (text.size() > 1 && text.front() == '0') return false;
  return std::stoi(std::string(text)) <= most;
}

bool is_range(std::string_view text, bool v6) {
  const std::size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  if (!(v6 ? setup::is_ipv6(address) : setup::is_ipv4(address))) return false;
  return slash == text.npos || is_bits(text.substr(slash + 1), v6 ? 128 : 32);
}

}  // namespace

bool is_origin_entry(std::string_view entry) {
  if (entry.starts_with("http://"))
    return setup::is_https_origin("https://" + std::string(entry.substr(7)));
  return setup::is_https_origin(entry);
}

bool is_printer_entry(std::string_view entry) {
  // A bracketed IPv6 entry must carry a port, as in "[fd00::5]:9100".
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == entry.npos || !is_range(entry.substr(1, close - 1), true)) return false;
    const std::string_view rest = entry.substr(close + 1);
    return rest.starts_with(':') && setup::is_port(rest.substr(1));
  }
  if (entry.find(':') != entry.npos && entry.find('.') == entry.npos) return is_range(entry, true);
  const std::size_t colon = entry.find(':');
  if (colon != entry.npos && !setup::is_port(entry.substr(colon + 1))) return false;
  return is_range(entry.substr(0, colon), false);
}

}  // namespace common
