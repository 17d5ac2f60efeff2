// The administrator's policy: which page origins may use the agent and which
// printer addresses it may reach. Reads the policy file's bytes and matches
// origins and resolved addresses against it; no file access and no OS
// headers here (the address texts are parsed by hand), so that every rule is
// tested on every system.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// An IPv4 address (4 bytes) or an IPv6 address (16 bytes), network order.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // only the first 4 count for IPv4

  [[nodiscard]] std::span<const std::uint8_t> view() const {
    return {bytes.data(), v6 ? std::size_t{16} : std::size_t{4}};
  }
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An address in the one text form the policy takes: IPv4 as four decimal
// numbers 0-255 without leading zeros; IPv6 as RFC 4291 writes it (eight
// groups of 1-4 hex digits, one "::", an IPv4 tail), without a zone or
// brackets. nullopt for anything else.
[[nodiscard]] std::optional<IpAddress> parse_ip(std::string_view text);

// The port of an entry that names none: a label printer's raw port (as
// printer::DEFAULT_PORT), so that an address or range lets a page reach the
// printers there and no other service; other ports are listed one by one.
inline constexpr std::uint16_t POLICY_DEFAULT_PORT = 9100;

// One allowed_printers entry: an address range and one port.
struct PrinterEntry {
  IpAddress network;  // the host bits are kept as written; matching masks them
  int prefix = 32;    // leading bits that must match: 0-32, or 0-128 for IPv6
  std::uint16_t port = POLICY_DEFAULT_PORT;

  // Whether a connection to `address` (4 or 16 bytes) and `port` is covered.
  // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is matched as the IPv4
  // address it reaches.
  [[nodiscard]] bool matches(std::span<const std::uint8_t> address, std::uint16_t port) const;
};

// The entry that `entry` spells, nullopt when it is no entry:
//   IPv4 [ "/" 0-32 ] [ ":" port ]
//   IPv6 [ "/" 0-128 ]  |  "[" IPv6 [ "/" 0-128 ] "]" [ ":" port ]
// port 1-65535, POLICY_DEFAULT_PORT when none is written; numbers in
// decimal without leading zeros; no blanks.
[[nodiscard]] std::optional<PrinterEntry> parse_printer_entry(std::string_view entry);

// An allowed_printers entry the agent accepts.
[[nodiscard]] bool is_printer_entry(std::string_view entry);

// The comparable form of an origin `scheme "://" host [ ":" port ]`: lower
// case, a default port (443 for https, 80 for http) dropped. scheme is https
// or http; host a name (letters, digits, "-" and ".", labels of 1-63
// characters not starting or ending with "-"), an IPv4 address or an IPv6
// address in brackets; port 1-65535 without leading zeros. nullopt for
// anything else, "null", paths and wildcards among them.
[[nodiscard]] std::optional<std::string> normalise_origin(std::string_view origin);

// An allowed_origins entry the agent accepts.
[[nodiscard]] bool is_origin_entry(std::string_view entry);

// Whether two installed printers' names are one: ignoring the case of
// ASCII letters only, every other byte as written. The one rule for the
// policy and both spoolers' lookups (platform/spooler_*.cpp), so that the
// printer a request reaches is the one its name was admitted as; beyond
// ASCII a name is as the system lists it.
[[nodiscard]] bool same_printer_name(std::string_view a, std::string_view b);

// A policy file's content. An absent member places no restriction on its
// axis; a present one allows only what it lists (an empty list: nothing).
// Installed printers belong to the printers axis: under allowed_printers
// they are allowed only as allowed_printer_names lists them, so that a
// policy written before they could be reached opens no new road; the names
// alone restrict installed printers only.
struct Policy {
  std::optional<std::vector<std::string>> allowed_origins;  // normalised
  std::optional<std::vector<PrinterEntry>> allowed_printers;
  std::optional<std::vector<std::string>> allowed_printer_names;  // non-empty, as written

  // Whether a request with this Origin header value may be served.
  [[nodiscard]] bool allows_origin(std::string_view origin) const;
  // Whether a resolved printer address (4 or 16 bytes) and port may be tried.
  [[nodiscard]] bool allows_printer(std::span<const std::uint8_t> address,
                                    std::uint16_t port) const;
  // Whether the installed printer of that name may be listed and used.
  [[nodiscard]] bool allows_printer_name(std::string_view name) const;
};

// A policy file that cannot be used; what() says why, for the log.
class PolicyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view POLICY_ORIGINS = "allowed_origins";
// A policy lists a few sites and printers; a file above this size is no
// policy, and no more of it is read.
inline constexpr std::size_t MAX_POLICY_BYTES = 65536;
inline constexpr std::string_view POLICY_PRINTERS = "allowed_printers";
inline constexpr std::string_view POLICY_PRINTER_NAMES = "allowed_printer_names";
// The longest installed printer's name taken, in UTF-8 bytes: by the agent
// in a request, by the configuration program for this list. Far beyond any
// system's own limit, and never cut short on its way to one.
inline constexpr std::size_t MAX_PRINTER_NAME_BYTES = 1024;

// The policy that the file's bytes hold: at most MAX_POLICY_BYTES of UTF-8
// without a byte-order mark, one JSON object whose members are the three
// lists above, each a list of strings that parse as entries (a printer's
// name: any non-empty string). Anything else
// throws PolicyError, an unknown member too (a misspelt member must not
// leave an axis open) and a member name given twice (the first value, valid
// or not, would be hidden by the last).
[[nodiscard]] Policy read_policy(std::string_view bytes);

// What one reading of the policy file gave; each request decides on one.
struct LoadedPolicy {
  enum class Status { absent, usable, unusable };
  Status status = Status::absent;
  Policy policy;  // meaningful when usable
};

}  // namespace common
