/*
 * Turns the configuration program's command line into a CommandLine. split_parameters cuts the
 * text into tokens, and verb_of reads the first one. Each later token goes through take, which
 * matches the parameter name without regard to case and hands the value to a rule that fills
 * Params. Seen carries the once-only flags across tokens. check_together then runs the checks that
 * need every parameter at once. Refusals throw ParamError with the text the user sees, and the
 * address and port validators here also back the policy entry rules.
 */
#include "setup/params.h"

#include <algorithm>
#include <cctype>

#include "common/agent_settings.h"
#include "common/policy.h"
#include "common/text.h"

namespace setup {

namespace {

constexpr std::string_view DIGITS = "0123456789";
constexpr std::string_view HEX = "0123456789abcdefABCDEF";
constexpr std::string_view HOST_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

// Follows "\r\n" in the unknown-parameter refusal, so the valid names show on a line of their own.
constexpr std::string_view KNOWN =
    "Known: /S /PRINTER=host[:port] /PORT=n /ALLOW_ORIGIN=https://site "
    "/ALLOW_PRINTER=address[/bits][:port] /ALLOW_PRINTER_NAME=name /LOCK_ORIGINS /REQUIRE_POLICY "
    "/D=folder";

// Characters that no parameter may hold (see parse_command_line); those
// that would break a refusal's text into lines are refused before the
// value's own rule echoes them.
constexpr std::string_view FORBIDDEN = "\t\r\n\"";
// Checked before take so that no value rule echoes a line break. The quote in FORBIDDEN is checked
// only after take, so a value's own rule can refuse it first with its own text.
constexpr std::string_view LINE_BREAKING = "\t\r\n";

// Not empty, and only characters of `set`.
bool all_in(std::string_view text, std::string_view set) {
  // Empty text is false, so is_port("") and is_ipv4("") fail here without any further test.
  return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// Keeps empty parts: "a..b" on '.' gives "a", "", "b"; "a." gives "a", ""; and "" gives one empty
// part. Callers count on these empty parts to spot a doubled or trailing separator.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The setup .exe compared parameter names without regard to case.
bool starts_with_name(std::string_view token, std::string_view name) {
  // A prefix test, so "/SILENT" also matches "/S". take adds exact size checks where the whole
  // token must be the name.
  return token.size() >= name.size() &&
         std::equal(name.begin(), name.end(), token.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Expects only digits with a value of at most 65535, which is_port proves before each call; there
// is no overflow guard.
std::uint16_t to_port(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return static_cast<std::uint16_t>(value);
}

// /PORT becomes the service's ZPL_PORT, so it is read by that setting's
// own parser: the agent reads whatever the setup takes as the setup did.
// Port 0 (a port the system picks) is no port a page could find.
std::uint16_t read_service_port(std::string_view value) {
  // A ValueError is swallowed, and the range check below then decides with port as it is left.
  common::BigInt port;
  try {
    port = common::read_integer_setting<common::LISTEN_PORT>(value);
  } catch (const common::ValueError&) {
  }
  if (!port.in_range(1, 65535)) {
    throw ParamError("/PORT=" + std::string(value) +
                     " is not a port: use a number from 1 to 65535.");
  }
  // in_range(1, 65535) has passed, so to_int64 holds a value that fits in 16 bits.
  return static_cast<std::uint16_t>(*port.to_int64());
}

// host, host:port, IPv6, [IPv6]:port
Printer parse_printer(std::string_view value) {
  const std::string given(value);
  Printer printer;
  // Kept when no port follows the host.
  std::string_view port = "9100";
  // Bracketed form: "[fd00::5]:9101" gives host "fd00::5" and port "9101", while "[fd00::5]" keeps
  // port 9100.
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) throw ParamError("/PRINTER=" + given + ": a missing ']'.");
    printer.host = std::string(value.substr(1, close - 1));
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        throw ParamError("/PRINTER=" + given + ": only ':port' may follow ']'.");
      }
      port = rest.substr(1);
    }
    if (!is_ipv6(printer.host)) {
      throw ParamError("/PRINTER=" + given + ": '" + printer.host + "' is not an IPv6 address.");
    }
  } else {
    const auto colons = std::count(value.begin(), value.end(), ':');
    if (colons == 1) {
      const std::size_t at = value.find(':');
      printer.host = std::string(value.substr(0, at));
      port = value.substr(at + 1);
    } else {
      printer.host = given;  // no port, or an IPv6 address without one
    }
    if (!is_address(printer.host)) {
      throw ParamError("/PRINTER=" + given + ": '" + printer.host +
                       "' is not an IPv4 or IPv6 address or a host name.");
    }
  }
  // Catches "host:" and "[::1]:", whose empty port fails is_port, as well as "0" and "65536".
  if (!is_port(port)) {
    throw ParamError("/PRINTER=" + given + ": the port '" + std::string(port) +
                     "' is not a number from 1 to 65535.");
  }
  printer.port = to_port(port);
  return printer;
}

// A comma-separated list; a last comma ends it, as it did in the setup .exe.
std::vector<std::string_view> list_items(std::string_view value) {
  // "a,b," gives "a", "b", and "," gives one empty item. An empty value is a single empty item,
  // which the caller's rule then refuses.
  std::vector<std::string_view> items = split(value, ',');
  if (items.size() > 1 && items.back().empty()) items.pop_back();
  return items;
}

void add_origins(std::string_view value, Params& params) {
  for (const std::string_view origin : list_items(value)) {
    if (!is_https_origin(origin)) {
      throw ParamError("/ALLOW_ORIGIN: '" + std::string(origin) +
                       "' is not an https:// origin such as https://app.example.com (no path, no "
                       "wildcard).");
    }
    // Duplicates are kept.
    params.origins.emplace_back(origin);
  }
}

void add_allowed_printers(std::string_view value, Params& params) {
  for (const std::string_view entry : list_items(value)) {
    if (!common::is_printer_entry(entry)) {
      throw ParamError("/ALLOW_PRINTER: '" + std::string(entry) +
                       "' is not a printer address such as 10.0.0.5, 10.0.0.6:9100, 10.0.1.0/24 "
                       "or [fd00::5]:9100 (no host names; an entry without a port allows port "
                       "9100 only).");
    }
    params.allowed_printers.emplace_back(entry);
  }
}

// The name is validated before the duplicate check. A name equal to a listed one, byte by byte
// with case ignored through tolower, is dropped, so the first spelling given is kept.
void add_printer_name(std::string_view parameter, std::string_view name, Params& params) {
  if (const std::optional<std::string> why = bad_printer_name(name)) {
    throw ParamError(std::string(parameter) + ": " + *why + ".");
  }
  const auto same = [&](const std::string& listed) {
    return listed.size() == name.size() &&
           std::equal(listed.begin(), listed.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  auto& names = params.allowed_printer_names;
  if (std::none_of(names.begin(), names.end(), same)) names.emplace_back(name);
}

// Only these three parameters are limited to one use; the list parameters may repeat and build up.
struct Seen {
  bool printer = false;
  bool port = false;
  bool log = false;
};

void once(bool& seen, std::string_view name) {
  if (seen) throw ParamError(std::string(name) + " is given twice.");
  seen = true;
}

[[noreturn]] void unknown(const std::string& token) {
  throw ParamError("Unknown parameter: " + token + "\r\n" + std::string(KNOWN));
}

// One parameter of either form; false at NSIS's /D=, which ends the line.
bool take(const std::string& token, bool configures, CommandLine& line, Seen& seen) {
  const bool slash = token.starts_with('/');
  const std::string_view name_part = slash ? std::string_view(token).substr(1) : token;
  // Works for both forms: the size gap is 1 with a slash and 0 without. For "/PORT=9101", 10 - 9 +
  // 5 = 6 gives "9101"; for "PORT=9101", 9 - 9 + 5 = 5.
  const auto value_of = [&](std::string_view name) {
    return std::string_view(token).substr(token.size() - name_part.size() + name.size());
  };
  // Accepted for every verb, before the verb's own set. is_log_parameter needs the slash, so the
  // MSI form has no LOG.
  if (is_log_parameter(token)) {
    once(seen.log, "/LOG");
    line.log_path = std::string(value_of("LOG="));
    return true;
  }
  // Returning false makes the caller stop, so nothing after /D= is read or checked.
  if (slash && starts_with_name(name_part, "D=")) return false;
  // Exact sizes keep "/SILENT" or "/NCRCX" from passing as NSIS switches.
  if ((token.size() == 2 && starts_with_name(token, "/S")) ||
      (token.size() == 5 && starts_with_name(token, "/NCRC"))) {
    return true;  // NSIS's own: silent, no CRC check
  }
  // /PURGE counts only for remove. For any other verb it reaches unknown.
  if (line.verb == Verb::remove && slash && token.size() == 6 &&
      starts_with_name(token, "/PURGE")) {
    line.purge = true;
    return true;
  }
  // rollback, commit and remove take no configuring parameters.
  if (!configures) unknown(token);

  // The MSI passes every property, set or not: an empty one was not given.
  const bool msi = !slash;
  // Any bare token sets msi_style, even an empty property that is then skipped.
  if (msi) line.msi_style = true;
  Params& params = line.params;
  // No name here is a prefix of another: "ALLOW_PRINTER=" cannot match "ALLOW_PRINTER_NAME=x",
  // because '_' follows the shared part. An empty value in the slash form is not skipped and goes
  // to the value's rule.
  if (starts_with_name(name_part, "PRINTER=")) {
    const std::string_view value = value_of("PRINTER=");
    if (msi && value.empty()) return true;
    once(seen.printer, "/PRINTER");
    params.printer = parse_printer(value);
  } else if (starts_with_name(name_part, "PORT=")) {
    const std::string_view value = value_of("PORT=");
    if (msi && value.empty()) return true;
    once(seen.port, "/PORT");
    params.service_port = read_service_port(value);
  } else if (starts_with_name(name_part, "ALLOW_ORIGIN=")) {
    const std::string_view value = value_of("ALLOW_ORIGIN=");
    if (msi && value.empty()) return true;
    add_origins(value, params);
  } else if (starts_with_name(name_part, "ALLOW_PRINTER=")) {
    const std::string_view value = value_of("ALLOW_PRINTER=");
    if (msi && value.empty()) return true;
    add_allowed_printers(value, params);
  } else if (slash && starts_with_name(name_part, "ALLOW_PRINTER_NAME=")) {
    // One name each, repeatable: a local printer's name cannot hold a
    // comma, so a comma here is a list given in the wrong form.
    const std::string_view value = value_of("ALLOW_PRINTER_NAME=");
    // The comma refusal applies only to a name that is otherwise valid. Any other bad name gets
    // bad_printer_name's own text instead.
    if (value.find(',') != std::string_view::npos && !bad_printer_name(value)) {
      throw ParamError("/ALLOW_PRINTER_NAME=" + std::string(value) +
                       ": a printer name cannot hold a comma; give /ALLOW_PRINTER_NAME once for "
                       "each printer.");
    }
    add_printer_name("/ALLOW_PRINTER_NAME", value, params);
  } else if (msi && starts_with_name(token, "ALLOW_PRINTER_NAMES=")) {
    const std::string_view value = value_of("ALLOW_PRINTER_NAMES=");
    if (value.empty()) return true;
    for (const std::string_view name : list_items(value)) {
      add_printer_name("ALLOW_PRINTER_NAMES", name, params);
    }
  } else if (slash && token.size() == 13 && starts_with_name(token, "/LOCK_ORIGINS")) {
    params.lock_origins = true;
  } else if (msi && starts_with_name(token, "LOCK_ORIGINS=")) {
    // "LOCK_ORIGINS=" is 13 characters long, so any non-empty value turns the lock on.
    if (token.size() > 13) params.lock_origins = true;
  } else if (slash && token.size() == 15 && starts_with_name(token, "/REQUIRE_POLICY")) {
    params.require_policy = true;
  } else if (msi && starts_with_name(token, "REQUIRE_POLICY=")) {
    const std::string_view value = value_of("REQUIRE_POLICY=");
    if (value.empty()) return true;
    // Only "1" is taken; any other non-empty value is refused.
    if (value != "1") {
      throw ParamError("REQUIRE_POLICY=" + std::string(value) +
                       ": give REQUIRE_POLICY=1, or leave it out.");
    }
    params.require_policy = true;
  } else {
    unknown(token);
  }
  return true;
}

// Checks that need the whole line.
void check_together(Params& params) {
  if (params.lock_origins && params.origins.empty()) {
    throw ParamError(
        "/LOCK_ORIGINS needs the sites that stay allowed: give them with "
        "/ALLOW_ORIGIN=https://site.");
  }
  // Origins are held to the agent's entry rule only when they are locked.
  if (params.lock_origins) {
    for (const std::string& origin : params.origins) {
      if (!common::is_origin_entry(origin)) {
        throw ParamError("/LOCK_ORIGINS: '" + origin +
                         "' is not an origin that the agent's policy can hold.");
      }
    }
  }
  if (!params.allowed_printers.empty() && params.printer) {
    // The default printer must stay reachable under the policy, and the
    // policy matches addresses, never names.
    const std::string entry = printer_entry(*params.printer);
    // A host name gives an entry such as "printer.local:9100", which is_printer_entry refuses
    // because entries take addresses only.
    if (!common::is_printer_entry(entry)) {
      throw ParamError("/ALLOW_PRINTER: the printer of /PRINTER, '" + params.printer->host +
                       "', is a host name, which the policy cannot list; give /PRINTER as an "
                       "address.");
    }
    if (std::find(params.allowed_printers.begin(), params.allowed_printers.end(), entry) ==
        params.allowed_printers.end()) {
      params.allowed_printers.push_back(entry);
    }
  }
}

// Verbs are matched with their case, unlike parameter names.
std::optional<Verb> verb_of(std::string_view word) {
  if (word == "check") return Verb::check;
  if (word == "configure") return Verb::configure;
  if (word == "rollback") return Verb::rollback;
  if (word == "commit") return Verb::commit;
  if (word == "remove") return Verb::remove;
  return std::nullopt;
}

}  // namespace

// `/LOG="C:\A B\x.log" /S` gives "/LOG=C:\A B\x.log" and "/S". Only the space character separates
// tokens; a tab stays inside a token and is refused later.
std::vector<std::string> split_parameters(std::string_view text) {
  std::vector<std::string> tokens;
  for (;;) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return tokens;
    text.remove_prefix(start);
    if (text.front() == '"') {
      const std::size_t close = text.find('"', 1);
      // An unclosed leading quote takes the rest of the text as one token.
      tokens.emplace_back(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
      if (close == std::string_view::npos) return tokens;
      text.remove_prefix(close + 1);
    } else {
      const std::size_t end = text.find(' ');
      // The '=' is searched for only within the first blank-delimited word, but the closing quote
      // may lie past blanks.
      const std::size_t equals = text.substr(0, end).find('=');
      if (equals != std::string_view::npos && equals + 1 < text.size() && text[equals + 1] == '"') {
        const std::size_t close = text.find('"', equals + 2);
        // The quote must end the token. Otherwise the token is split at the next blank with its
        // quotes kept, and parse_command_line refuses the quote.
        if (close != std::string_view::npos &&
            (close + 1 == text.size() || text[close + 1] == ' ')) {
          tokens.push_back(std::string(text.substr(0, equals + 1)) +
                           std::string(text.substr(equals + 2, close - equals - 2)));
          text.remove_prefix(close + 1);
          continue;
        }
      }
      tokens.emplace_back(text.substr(0, end));
      if (end == std::string_view::npos) return tokens;
      text.remove_prefix(end);
    }
  }
}

bool requires_policy(const Params& params) {
  // Each of these writes or needs a policy, so each one implies the requirement.
  return params.require_policy || params.lock_origins || !params.allowed_printers.empty() ||
         !params.allowed_printer_names.empty();
}

std::optional<std::string> bad_printer_name(std::string_view name) {
  if (name.empty()) return "a printer name may not be empty";
  // The size is counted in bytes, and it is checked before UTF-8 validity.
  if (name.size() > MAX_PRINTER_NAME_BYTES) {
    return "a printer name may be at most " + std::to_string(MAX_PRINTER_NAME_BYTES) +
           " bytes long (UTF-8); this one has " + std::to_string(name.size());
  }
  if (!common::is_well_formed_utf8(name)) return "a printer name must be valid UTF-8";
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. The UTF-8 has been checked already, so a
    // 0xC2 here is always a lead byte.
    const bool c1 = byte == 0xC2 && at + 1 < name.size() &&
                    static_cast<unsigned char>(name[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[at + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      return "a printer name may not hold a control character (U+0000 to U+001F, U+007F to "
             "U+009F)";
    }
  }
  return std::nullopt;
}

bool is_log_parameter(std::string_view token) { return starts_with_name(token, "/LOG="); }

CommandLine parse_command_line(std::string_view text) {
  const std::vector<std::string> tokens = split_parameters(text);
  // An empty line, or an unknown or differently cased verb, gets the usage text.
  const std::optional<Verb> verb = tokens.empty() ? std::nullopt : verb_of(tokens.front());
  if (!verb) {
    throw ParamError(
        "Usage: zpl_agent_setup.exe check|configure PARAMETERS, rollback, commit, or remove "
        "[/PURGE]");
  }
  CommandLine line;
  line.verb = *verb;
  // check parses and cross-checks exactly as configure does, so it refuses the same lines.
  const bool configures = line.verb == Verb::check || line.verb == Verb::configure;
  Seen seen;
  // The refusal names the parameter only, cut at the first '=' or forbidden character, so the
  // offending value is never echoed.
  const auto refuse_if_holds = [&](const std::string& token, std::string_view characters) {
    if (configures && token.find_first_of(characters) != std::string::npos) {
      throw ParamError(token.substr(0, token.find_first_of(std::string("=") + FORBIDDEN.data())) +
                       ": a parameter may not hold a tab, a line break or a quote.");
    }
  };
  // Starts at 1 to skip the verb.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    refuse_if_holds(tokens[i], LINE_BREAKING);
    if (!take(tokens[i], configures, line, seen)) break;
    refuse_if_holds(tokens[i], FORBIDDEN);
  }
  if (configures) check_together(line.params);
  return line;
}

// Lexical comparison is exact only between strings of equal length, hence the five-digit guard:
// "65536" is refused and "9100" is not compared. A leading '0' refuses both "0" and "080".
bool is_port(std::string_view text) {
  return all_in(text, DIGITS) && text.size() <= 5 && text.front() != '0' &&
         (text.size() < 5 || text <= "65535");
}

// Four decimal parts of 0 to 255, no leading zeros (some resolvers read
// them as octal).
bool is_ipv4(std::string_view text) {
  // "256" > "255" as three-digit strings. "01" is refused, but "0" alone is allowed.
  if (!all_in(text, ".0123456789")) return false;
  const std::vector<std::string_view> parts = split(text, '.');
  if (parts.size() != 4) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    if (part.empty() || part.size() > 3) return false;
    if (part.front() == '0' && part.size() > 1) return false;
    return part.size() < 3 || part <= "255";
  });
}

// Labels of letters, digits and inner hyphens, each 1-63 long, 253 in all.
// A name of digits and dots only must be a full IPv4 address: "42" or
// "10.5" are not names.
bool is_host_name(std::string_view text) {
  // A trailing dot ("example.com.") leaves an empty last label and is refused; so is '_'.
  if (text.empty() || text.size() > 253) return false;
  if (all_in(text, ".0123456789")) return is_ipv4(text);
  if (!all_in(text, HOST_CHARS)) return false;
  const std::vector<std::string_view> labels = split(text, '.');
  return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-';
  });
}

// Up to eight groups of 1-4 hex digits, at most one "::", an IPv4 address
// in place of the last two groups.
bool is_ipv6(std::string_view text) {
  // 45 characters is the longest text form, when an IPv4 address ends it.
  if (text.size() < 2 || text.size() > 45) return false;
  if (text.find_first_not_of(std::string(HEX) + ":.") != std::string_view::npos) return false;
  if (text.find(":::") != std::string_view::npos) return false;
  const std::size_t gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 2) != std::string_view::npos) {
    return false;
  }
  // A single ':' cannot begin or end it.
  if (text.starts_with(':') && !text.starts_with("::")) return false;
  if (text.ends_with(':') && !text.ends_with("::")) return false;
  const std::vector<std::string_view> groups = split(text, ':');
  int count = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string_view group = groups[i];
    if (group.empty()) continue;
    if (group.find('.') != std::string_view::npos) {
      // Only the last group may be an IPv4 address.
      if (i + 1 != groups.size() || !is_ipv4(group)) return false;
      count += 2;
    } else {
      if (group.size() > 4) return false;
      count += 1;
    }
  }
  return gap != std::string_view::npos ? count <= 7 : count == 8;
}

bool is_address(std::string_view text) {
  // Any colon makes it IPv6, so "host:9100" is refused here; parse_printer splits off the port
  // first.
  return text.find(':') != std::string_view::npos ? is_ipv6(text) : is_host_name(text);
}

// https://host or https://host:port, host a name, an IPv4 address or an
// IPv6 address in brackets; nothing after (no path, no trailing "/").
bool is_https_origin(std::string_view text) {
  constexpr std::string_view SCHEME = "https://";
  // The scheme is matched with its case.
  if (!text.starts_with(SCHEME)) return false;
  std::string_view rest = text.substr(SCHEME.size());
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || !is_ipv6(rest.substr(1, close - 1))) return false;
    rest.remove_prefix(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    if (!is_host_name(rest.substr(0, colon))) return false;
    // The host is cut at the first colon, so a port parsed here can hold no colon.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
  }
  return rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)));
}

std::string printer_entry(const Printer& printer) {
  const std::string port = std::to_string(printer.port);
  if (printer.host.find(':') != std::string::npos) return "[" + printer.host + "]:" + port;
  return printer.host + ":" + port;
}

}  // namespace setup
