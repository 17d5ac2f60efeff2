/*
 * Parses the policy file's bytes and the text forms of its entries by hand, and answers the checks
 * a request makes against a Policy. read_policy checks the bytes and parses the JSON, then passes
 * each known member to read_list with that member's entry parser: normalise_origin,
 * parse_printer_entry, or a non-empty check. A string that does not parse throws a PolicyError
 * naming the entry. Origins are stored already normalised, so allows_origin normalises the
 * request's Origin the same way and compares whole strings. Printer entries are matched by
 * PrinterEntry::matches, and installed printers by same_printer_name.
 */
#include "common/policy.h"

#include <algorithm>

#include "common/address.h"
#include "common/json.h"
#include "common/text.h"

namespace common {
namespace {

constexpr std::size_t MAX_HOST_NAME = 253;  // RFC 1035, without the final dot
// Bounds each dot-separated label in is_host_name, while MAX_HOST_NAME bounds the whole name.
constexpr std::size_t MAX_LABEL = 63;

// The one spelling of a port, as a browser writes it; 0 is no port.
std::optional<std::uint16_t> plain_port(std::string_view text) {
  const std::optional<std::uint16_t> port = canonical_port(text);
  // Besides whatever canonical_port refuses, 0 is refused, so any port written in an entry or an
  // origin is 1-65535.
  if (!port || *port == 0) return std::nullopt;
  return port;
}

// Returns -1 for a non-hex character so that parse_groups can refuse the group.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// h16 *( ":" h16 ), the last one possibly an IPv4 address when
// `ipv4_tail`; appended to `groups` as 16-bit groups. Empty text adds none.
bool parse_groups(std::string_view text, bool ipv4_tail, std::vector<std::uint16_t>& groups) {
  if (text.empty()) return true;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && ipv4_tail && group.find('.') != group.npos) {
      const auto quad = canonical_ipv4(group);
      if (!quad) return false;
      groups.push_back(static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]));
      groups.push_back(static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]));
      return true;
    }
    // One to four hex digits, so the value never exceeds 0xFFFF before the cast.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = hex_digit(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

// RFC 4291, section 2.2: eight groups, or fewer around one "::".
std::optional<IpAddress> parse_ipv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  // Without "::" exactly eight groups are needed, a dotted tail counting as two. With it, head and
  // tail together hold at most seven, so the gap stands for at least one zero group; "::" alone is
  // all zeros.
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    // A second "::" anywhere after the first, including the overlapping one in ":::", is refused.
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!parse_groups(text.substr(0, gap), false, head) ||
        !parse_groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  IpAddress address;
  address.v6 = true;
  // Stores a group big-endian at bytes 2*index and 2*index+1.
  const auto put = [&address](std::size_t index, std::uint16_t group) {
    address.bytes[2 * index] = static_cast<std::uint8_t>(group >> 8);
    address.bytes[2 * index + 1] = static_cast<std::uint8_t>(group & 0xFF);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // The tail is right-aligned and the gap keeps the zeros from bytes{}: "fe80::1" puts 0xfe80 at
  // group 0 and 1 at group 7.
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return address;
}

constexpr std::array<std::uint8_t, 12> V4_MAPPED_PREFIX = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xFF, 0xFF};

// Only a 16-byte address with the ::ffff:0:0/96 prefix counts; a 4-byte one never does.
bool is_v4_mapped(std::span<const std::uint8_t> address) {
  return address.size() == 16 &&
         std::equal(V4_MAPPED_PREFIX.begin(), V4_MAPPED_PREFIX.end(), address.begin());
}

// Compares whole bytes while 8 or more bits remain, then masks the high bits of the last byte: for
// bits 20, bytes 0 and 1 must be equal and byte 2 is masked with 0xF0. Bits 0 matches anything.
// Both spans need at least ceil(bits/8) bytes, which the prefix bound of parse_range keeps.
bool same_leading_bits(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int bits) {
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((a[i] ^ b[i]) & mask) != 0) return false;
  }
  return true;
}

// address [ "/" prefix ], of the family that `v6` names.
std::optional<PrinterEntry> parse_range(std::string_view text, bool v6) {
  const std::size_t slash = text.find('/');
  PrinterEntry entry;
  const std::string_view address = text.substr(0, slash);
  if (v6) {
    const std::optional<IpAddress> parsed = parse_ipv6(address);
    if (!parsed) return std::nullopt;
    entry.network = *parsed;
  } else {
    const auto quad = canonical_ipv4(address);
    if (!quad) return std::nullopt;
    // IPv4 fills the first four bytes and v6 stays false.
    std::copy(quad->begin(), quad->end(), entry.network.bytes.begin());
  }
  // Without a slash the prefix is the full length, so the entry covers that one address only.
  const std::uint32_t bits = v6 ? 128 : 32;
  entry.prefix = static_cast<int>(bits);
  if (slash != std::string_view::npos) {
    const std::optional<std::uint32_t> prefix = plain_decimal(text.substr(slash + 1), 3, bits);
    if (!prefix) return std::nullopt;
    entry.prefix = static_cast<int>(*prefix);
  }
  // A mapped range reaches IPv4 addresses: match it as the IPv4 range it is,
  // the way resolved addresses are matched.
  if (v6 && entry.prefix >= 96 && is_v4_mapped(entry.network.view())) {
    IpAddress v4;
    std::copy_n(entry.network.bytes.begin() + 12, 4, v4.bytes.begin());
    entry.network = v4;
    entry.prefix -= 96;
  }
  return entry;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A lower-case host name; all digits and dots must be an IPv4 address,
// since a resolver would read it as one.
bool is_host_name(std::string_view host) {
  // Callers lower the host first, so only lower-case letters are allowed. Empty labels are
  // refused, which also refuses "a..b" and a trailing dot.
  if (host.empty() || host.size() > MAX_HOST_NAME) return false;
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
    return canonical_ipv4(host).has_value();
  }
  if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos) {
    return false;
  }
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-') {
      return false;
    }
    if (dot == host.size()) return true;
    start = dot + 1;
  }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Each member is a list of strings; `parse` makes one entry of each.
template <typename Entry, typename Parse>
std::vector<Entry> read_list(const Value& list, std::string_view name, std::string_view kind,
                             Parse parse) {
  // A non-array member, an item that is not a string (quoted in the message as JSON through
  // write_json) and a string the parser refuses each throw. Duplicate entries are kept.
  if (!list.is(Value::Kind::array)) throw PolicyError(std::string(name) + " is not a list");
  std::vector<Entry> entries;
  for (const Value& item : list.as_array()) {
    if (!item.is(Value::Kind::string)) {
      throw PolicyError(std::string(name) + " holds " + write_json(item) + ", not a string");
    }
    std::optional<Entry> entry = parse(item.as_string());
    if (!entry) {
      throw PolicyError(std::string(name) + " entry " + quoted(item.as_string()) + " is not " +
                        std::string(kind));
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  // Any colon means IPv6; otherwise the text must be a canonical IPv4 address.
  if (text.find(':') != std::string_view::npos) return parse_ipv6(text);
  const auto quad = canonical_ipv4(text);
  if (!quad) return std::nullopt;
  IpAddress address;
  std::copy(quad->begin(), quad->end(), address.bytes.begin());
  return address;
}

bool PrinterEntry::matches(std::span<const std::uint8_t> address, std::uint16_t to_port) const {
  if (is_v4_mapped(address)) address = address.subspan(12);
  if ((address.size() == 16) != network.v6) return false;
  if (port != to_port) return false;
  return same_leading_bits(address, network.view(), prefix);
}

std::optional<PrinterEntry> parse_printer_entry(std::string_view entry) {
  std::optional<PrinterEntry> parsed;
  std::string_view rest;
  // The bracketed form may carry a port after "]", as in "[fe80::/64]:9101". Any text left after
  // "]" must be ":port", so "[::1]x" is refused.
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed = parse_range(entry.substr(1, close - 1), true);
    rest = entry.substr(close + 1);
  } else {
    // One colon separates an IPv4 range from its port; an IPv6 address
    // without brackets has at least two and takes no port.
    const auto colons = std::count(entry.begin(), entry.end(), ':');
    // With two or more colons the whole text is an IPv6 range and the port stays
    // POLICY_DEFAULT_PORT.
    if (colons > 1) return parse_range(entry, true);
    const std::size_t colon = entry.find(':');
    parsed = parse_range(entry.substr(0, colon), false);
    if (colon != std::string_view::npos) rest = entry.substr(colon);
  }
  if (!parsed) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    const std::optional<std::uint16_t> port = plain_port(rest.substr(1));
    if (!port) return std::nullopt;
    parsed->port = *port;
  }
  return parsed;
}

bool is_printer_entry(std::string_view entry) { return parse_printer_entry(entry).has_value(); }

std::optional<std::string> normalise_origin(std::string_view origin) {
  const std::string lower = ascii_lower(origin);
  std::string_view rest = lower;
  std::string_view default_port;
  if (rest.starts_with("https://")) {
    default_port = "443";
  } else if (rest.starts_with("http://")) {
    default_port = "80";
  } else {
    return std::nullopt;
  }
  // Gives 8 for https and 7 for http, the length of the scheme and "://".
  const std::size_t scheme_end = rest.find("://") + 3;
  rest.remove_prefix(scheme_end);

  std::string_view host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::optional<IpAddress> address = parse_ipv6(rest.substr(1, close - 1));
    if (!address) return std::nullopt;
    host = rest.substr(0, close + 1);
  } else {
    // The host runs to the first colon; a path such as "/x" stays in the host and is refused by
    // is_host_name.
    host = rest.substr(0, rest.find(':'));
    if (!is_host_name(host)) return std::nullopt;
  }
  rest.remove_prefix(host.size());

  std::string normal = lower.substr(0, scheme_end);
  normal += host;
  if (rest.empty()) return normal;
  if (rest.front() != ':' || !plain_port(rest.substr(1))) return std::nullopt;
  if (rest.substr(1) != default_port) normal += rest;
  return normal;
}

bool is_origin_entry(std::string_view entry) { return normalise_origin(entry).has_value(); }

bool Policy::allows_origin(std::string_view origin) const {
  // An absent list allows every origin. A present one, even an empty one, allows only its
  // normalised entries, and an Origin that does not normalise is refused.
  if (!allowed_origins) return true;
  const std::optional<std::string> normal = normalise_origin(origin);
  return normal && std::find(allowed_origins->begin(), allowed_origins->end(), *normal) !=
                       allowed_origins->end();
}

bool same_printer_name(std::string_view a, std::string_view b) {
  // Only ASCII letters fold, and the four-iterator std::equal also requires equal lengths.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

bool Policy::allows_printer_name(std::string_view name) const {
  // A names list decides by itself. Without one, installed printers are allowed only when
  // allowed_printers is absent too.
  if (allowed_printer_names) {
    return std::any_of(allowed_printer_names->begin(), allowed_printer_names->end(),
                       [&](const std::string& entry) { return same_printer_name(entry, name); });
  }
  return !allowed_printers;
}

bool Policy::allows_printer(std::span<const std::uint8_t> address, std::uint16_t port) const {
  // An absent list allows every address and port.
  if (!allowed_printers) return true;
  return std::any_of(allowed_printers->begin(), allowed_printers->end(),
                     [&](const PrinterEntry& entry) { return entry.matches(address, port); });
}

Policy read_policy(std::string_view bytes) {
  // The size is checked before anything else, then the byte-order mark, then UTF-8, and only then
  // is the JSON parsed.
  if (bytes.size() > MAX_POLICY_BYTES) {
    throw PolicyError("larger than " + std::to_string(MAX_POLICY_BYTES) + " bytes");
  }
  if (bytes.starts_with(UTF8_BOM)) throw PolicyError("begins with a byte-order mark");
  if (!is_well_formed_utf8(bytes)) throw PolicyError("not valid UTF-8");
  Value value;
  try {
    // A repeated member name is reported with its own message, and any other parse failure with
    // the "not valid JSON" prefix.
    value = parse_json(bytes, RepeatedNames::refused);
  } catch (const JsonRepeatedName& failure) {
    throw PolicyError(failure.what());
  } catch (const JsonError& failure) {
    throw PolicyError(std::string("not valid JSON: ") + failure.what());
  }
  if (!value.is(Value::Kind::object)) throw PolicyError("not a JSON object");

  Policy policy;
  // Repeated names are refused by the parser, so each axis is assigned at most once; any other
  // name stops reading with an error.
  for (const auto& [name, list] : value.as_object()) {
    if (name == POLICY_ORIGINS) {
      policy.allowed_origins =
          read_list<std::string>(list, name, "an origin such as https://app.example.com",
                                 [](std::string_view entry) { return normalise_origin(entry); });
    } else if (name == POLICY_PRINTERS) {
      policy.allowed_printers = read_list<PrinterEntry>(
          list, name, "an address, a range or either with a port",
          [](std::string_view entry) { return parse_printer_entry(entry); });
    } else if (name == POLICY_PRINTER_NAMES) {
      policy.allowed_printer_names =
          read_list<std::string>(list, name, "a printer's name", [](std::string_view entry) {
            // Only the empty string is refused; any other name is kept as written and compared
            // later with same_printer_name.
            return entry.empty() ? std::nullopt : std::optional<std::string>(entry);
          });
    } else {
      throw PolicyError("unknown member " + quoted(name));
    }
  }
  return policy;
}

}  // namespace common
