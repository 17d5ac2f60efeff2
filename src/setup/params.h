// The configuration program's command line: the verb, then the installers'
// parameters in the setup .exe's form (/PRINTER=...) or the MSI's
// (PRINTER=...), checked with the rules and refusal texts of the setup .exe.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/policy.h"

namespace setup {

// A refused command line; what() is the text that the installer shows and
// logs (it may hold "\r\n" between lines). Nothing has been changed.
class ParamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Printer {
  std::string host;  // an IPv6 address without brackets
  std::uint16_t port = 9100;
};

// What the installer was asked to configure; an empty member was not given.
struct Params {
  std::optional<Printer> printer;
  std::optional<std::uint16_t> service_port;
  std::vector<std::string> origins;           // https:// origins, in the given order
  std::vector<std::string> allowed_printers;  // policy entries, as given
  // Installed printers' names, as given (UTF-8), each once without regard
  // to case.
  std::vector<std::string> allowed_printer_names;
  bool lock_origins = false;
  bool require_policy = false;  // /REQUIRE_POLICY: the file is deployed by other means
};

// Whether the agent is to refuse every request while the policy file is
// missing: asked for, or implied by a policy that this run writes.
[[nodiscard]] bool requires_policy(const Params& params);

enum class Verb { check, configure, rollback, commit, remove };

struct CommandLine {
  Verb verb = Verb::check;
  Params params;
  std::optional<std::string> log_path;
  bool msi_style = false;  // some parameter came in the MSI's form
  bool purge = false;      // remove /PURGE
};

// Splits at blanks as the setup .exe did; a token that begins with '"' runs
// to the next '"' (blanks and all) and loses both quotes, so that a quoted
// path with blanks ("/LOG=C:\Users\A B\...") stays one token. So does a
// value in quotes right after the '=' whose closing quote ends the token
// (/ALLOW_PRINTER_NAME="Shipping Labels (USB)"); any other quote stays,
// and is refused.
[[nodiscard]] std::vector<std::string> split_parameters(std::string_view text);

// Whether a token is /LOG=path (the name without regard to case).
[[nodiscard]] bool is_log_parameter(std::string_view token);

// The command line after the program's name. Throws ParamError, also for a
// parameter that holds a tab, a line break or a quote: the MSI's custom
// actions pass each property as one argument, and such a character could
// split it into two or end it early.
[[nodiscard]] CommandLine parse_command_line(std::string_view text);

// The setup .exe's value rules, one per form.
[[nodiscard]] bool is_port(std::string_view text);       // 1..65535, no leading zero
[[nodiscard]] bool is_ipv4(std::string_view text);       // dotted quad, no leading zeros
[[nodiscard]] bool is_host_name(std::string_view text);  // RFC 1123 name or IPv4
[[nodiscard]] bool is_ipv6(std::string_view text);       // RFC 4291 text form, no zone
[[nodiscard]] bool is_address(std::string_view text);    // IPv6, else host name
[[nodiscard]] bool is_https_origin(std::string_view text);

using common::MAX_PRINTER_NAME_BYTES;  // as the agent takes it

// Why a printer name cannot go into the policy, or nullopt: empty, longer
// than MAX_PRINTER_NAME_BYTES, not valid UTF-8, or holding a control
// character (C0, DEL, C1), which is refused rather than echoed into the
// setup log.
[[nodiscard]] std::optional<std::string> bad_printer_name(std::string_view name);

// The entry that /PRINTER adds to allowed_printers: its address and port.
[[nodiscard]] std::string printer_entry(const Printer& printer);

}  // namespace setup
