/*
 * Tests parse_command_line, which reads a verb (check, configure, rollback, commit or remove) and
 * then parameters in either the slash form, /NAME=value or a bare /FLAG, or the MSI form
 * NAME=value, where an empty value leaves a parameter unset. Refusals throw ParamError, and the
 * tests pin its texts for check and configure alike. split_parameters, which cuts the line into
 * tokens, and the rules is_port, is_ipv4, is_ipv6, is_host_name and is_https_origin are tested at
 * their edges. /PORT is checked against the agent's own reading of its port setting.
 */
#include "setup/params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/agent_settings.h"

namespace setup {
namespace {

// Returns the ParamError text, or "(accepted)" when parsing succeeds; any other exception escapes
// and fails the test.
std::string refusal(const std::string& line) {
  try {
    (void)parse_command_line(line);
  } catch (const ParamError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(SetupParams, RefusalsHaveTheSetupExesTexts) {
  struct Case {
    const char* parameters;
    const char* text;
  };
  // Each parameter is tried after check and after configure /S and must give the same text. A
  // bracketed host must be IPv6, and only :port may follow the bracket. /LOCK_ORIGINS=1 is unknown
  // because the slash flag takes no value. /ALLOW_ORIGIN= and /ALLOW_PRINTER= are refused as empty
  // entries, while the MSI form's empty values count as unset, so only the real fault is reported.
  // A host-name /PRINTER cannot join an /ALLOW_PRINTER list.
  const Case cases[] = {
      {"/PRINTER=10.0.0.300",
       "/PRINTER=10.0.0.300: '10.0.0.300' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=10.0.0.300:9100",
       "/PRINTER=10.0.0.300:9100: '10.0.0.300' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=42", "/PRINTER=42: '42' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=10.0.0.5:0", "/PRINTER=10.0.0.5:0: the port '0' is not a number from 1 to 65535."},
      {"/PRINTER=10.0.0.5:65536",
       "/PRINTER=10.0.0.5:65536: the port '65536' is not a number from 1 to 65535."},
      {"/PRINTER=printer.example:9100x",
       "/PRINTER=printer.example:9100x: the port '9100x' is not a number from 1 to 65535."},
      {"/PRINTER=a&calc",
       "/PRINTER=a&calc: 'a&calc' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=x\"y", "/PRINTER=x\"y: 'x\"y' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=fe80::1::2",
       "/PRINTER=fe80::1::2: 'fe80::1::2' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=-bad-.example",
       "/PRINTER=-bad-.example: '-bad-.example' is not an IPv4 or IPv6 address or a host name."},
      {"/PRINTER=[fe80::1", "/PRINTER=[fe80::1: a missing ']'."},
      {"/PRINTER=[fe80::1]9100", "/PRINTER=[fe80::1]9100: only ':port' may follow ']'."},
      {"/PRINTER=[10.0.0.5]:9100", "/PRINTER=[10.0.0.5]:9100: '10.0.0.5' is not an IPv6 address."},
      {"/PRINTER=10.0.0.5 /PRINTER=10.0.0.6", "/PRINTER is given twice."},
      {"/PORT=0", "/PORT=0 is not a port: use a number from 1 to 65535."},
      {"/PORT=65536", "/PORT=65536 is not a port: use a number from 1 to 65535."},
      {"/PORT=-1", "/PORT=-1 is not a port: use a number from 1 to 65535."},
      {"/PORT=abc", "/PORT=abc is not a port: use a number from 1 to 65535."},
      {"/PORT=1 /PORT=2", "/PORT is given twice."},
      {"/ALLOW_ORIGIN=http://app.example.com",
       "/ALLOW_ORIGIN: 'http://app.example.com' is not an https:// origin such as "
       "https://app.example.com (no path, no wildcard)."},
      {"/ALLOW_ORIGIN=https://app.example.com/",
       "/ALLOW_ORIGIN: 'https://app.example.com/' is not an https:// origin such as "
       "https://app.example.com (no path, no wildcard)."},
      {"/ALLOW_ORIGIN=https://*.example.com",
       "/ALLOW_ORIGIN: 'https://*.example.com' is not an https:// origin such as "
       "https://app.example.com (no path, no wildcard)."},
      {"/ALLOW_ORIGIN=https://a.example.com,ftp://b",
       "/ALLOW_ORIGIN: 'ftp://b' is not an https:// origin such as https://app.example.com (no "
       "path, no wildcard)."},
      {"/ALLOW_ORIGIN=https://app.example.com:99999",
       "/ALLOW_ORIGIN: 'https://app.example.com:99999' is not an https:// origin such as "
       "https://app.example.com (no path, no wildcard)."},
      {"/ALLOW_ORIGIN=",
       "/ALLOW_ORIGIN: '' is not an https:// origin such as "
       "https://app.example.com (no path, no wildcard)."},
      {"/UNKNOWN=1",
       "Unknown parameter: /UNKNOWN=1\r\nKnown: /S /PRINTER=host[:port] /PORT=n "
       "/ALLOW_ORIGIN=https://site /ALLOW_PRINTER=address[/bits][:port] "
       "/ALLOW_PRINTER_NAME=name /LOCK_ORIGINS /REQUIRE_POLICY /D=folder"},
      {"/ALLOW_PRINTER=10.0.1.0/33",
       "/ALLOW_PRINTER: '10.0.1.0/33' is not a printer address such as 10.0.0.5, 10.0.0.6:9100, "
       "10.0.1.0/24 or [fd00::5]:9100 (no host names; an entry without a port allows port 9100 "
       "only)."},
      {"/ALLOW_PRINTER=10.0.0.5,printer.example",
       "/ALLOW_PRINTER: 'printer.example' is not a printer address such as 10.0.0.5, "
       "10.0.0.6:9100, 10.0.1.0/24 or [fd00::5]:9100 (no host names; an entry without a port "
       "allows port 9100 only)."},
      {"/ALLOW_PRINTER=",
       "/ALLOW_PRINTER: '' is not a printer address such as 10.0.0.5, 10.0.0.6:9100, 10.0.1.0/24 "
       "or [fd00::5]:9100 (no host names; an entry without a port allows port 9100 only)."},
      {"/LOCK_ORIGINS",
       "/LOCK_ORIGINS needs the sites that stay allowed: give them with "
       "/ALLOW_ORIGIN=https://site."},
      {"/LOCK_ORIGINS=1",
       "Unknown parameter: /LOCK_ORIGINS=1\r\nKnown: /S /PRINTER=host[:port] "
       "/PORT=n /ALLOW_ORIGIN=https://site "
       "/ALLOW_PRINTER=address[/bits][:port] /ALLOW_PRINTER_NAME=name /LOCK_ORIGINS "
       "/REQUIRE_POLICY /D=folder"},
      {"/PRINTER=printer.example /ALLOW_PRINTER=10.0.0.0/24",
       "/ALLOW_PRINTER: the printer of /PRINTER, 'printer.example', is a host name, which the "
       "policy cannot list; give /PRINTER as an address."},
      // The MSI's form: the same checks and texts.
      {"PRINTER=42 PORT= ALLOW_ORIGIN= ALLOW_PRINTER= LOCK_ORIGINS=",
       "/PRINTER=42: '42' is not an IPv4 or IPv6 address or a host name."},
      {"PRINTER= PORT=0", "/PORT=0 is not a port: use a number from 1 to 65535."},
      {"PRINTER= LOCK_ORIGINS=1 ALLOW_ORIGIN=",
       "/LOCK_ORIGINS needs the sites that stay allowed: give them with "
       "/ALLOW_ORIGIN=https://site."},
      {"ALLOW_PRINTER=localhost",
       "/ALLOW_PRINTER: 'localhost' is not a printer address such as 10.0.0.5, 10.0.0.6:9100, "
       "10.0.1.0/24 or [fd00::5]:9100 (no host names; an entry without a port allows port 9100 "
       "only)."},
      {"PURGE=1",
       "Unknown parameter: PURGE=1\r\nKnown: /S /PRINTER=host[:port] /PORT=n "
       "/ALLOW_ORIGIN=https://site /ALLOW_PRINTER=address[/bits][:port] "
       "/ALLOW_PRINTER_NAME=name /LOCK_ORIGINS /REQUIRE_POLICY /D=folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(refusal(std::string("check ") + c.parameters), c.text);
    EXPECT_EQ(refusal(std::string("configure /S ") + c.parameters), c.text);
  }
}

// A tab, CR, LF or quote in any parameter, in either form, is refused by
// both verbs, also where the value's own rule would take it (LOCK_ORIGINS
// takes any value): the MSI's check and configure steps see the same list.
TEST(SetupParams, NoParameterHoldsATabALineBreakOrAQuote) {
  struct Case {
    const char* before;  // the parameter up to the character
    const char* after;
    const char* name;
  };
  const Case cases[] = {
      {"LOCK_ORIGINS=1", "ALLOW_ORIGIN=https://evil.example", "LOCK_ORIGINS"},
      {"REQUIRE_POLICY=1", "", "REQUIRE_POLICY"},
      {"ALLOW_ORIGIN=https://a.example.com", ",https://b.example.com", "ALLOW_ORIGIN"},
      {"/ALLOW_ORIGIN=https://a.example.com", "", "/ALLOW_ORIGIN"},
      {"/REQUIRE_POLICY", "", "/REQUIRE_POLICY"},
  };
  for (const Case& c : cases) {
    for (const char bad : {'\t', '\r', '\n', '"'}) {
      const std::string parameter = c.before + std::string(1, bad) + c.after;
      SCOPED_TRACE(parameter);
      for (const char* verb : {"check ", "configure "}) {
        // Refused, by the value's own rule or by this one.
        const std::string text = refusal(verb + parameter + " ALLOW_ORIGIN=https://a.example.com");
        EXPECT_NE(text, "(accepted)");
      }
    }
  }
  // Where no other rule applies, the text names the parameter.
  EXPECT_EQ(refusal("configure LOCK_ORIGINS=1\tALLOW_ORIGIN=x ALLOW_ORIGIN=https://a.example.com"),
            "LOCK_ORIGINS: a parameter may not hold a tab, a line break or a quote.");
  EXPECT_EQ(refusal("check REQUIRE_POLICY=1\r"),
            "REQUIRE_POLICY: a parameter may not hold a tab, a line break or a quote.");
  // REQUIRE_POLICY in the MSI form takes only 1 or an empty value, unlike LOCK_ORIGINS, which any
  // non-empty value sets.
  EXPECT_EQ(refusal("check REQUIRE_POLICY=yes"),
            "REQUIRE_POLICY=yes: give REQUIRE_POLICY=1, or leave it out.");
  // The slash flag matches without regard to case, and an empty MSI value leaves it off.
  EXPECT_TRUE(parse_command_line("check /require_policy").params.require_policy);
  EXPECT_FALSE(parse_command_line("check REQUIRE_POLICY=").params.require_policy);
}

TEST(SetupParams, TheVerbComesFirstAndTakesOnlyItsOwnParameters) {
  const std::string usage =
      "Usage: zpl_agent_setup.exe check|configure PARAMETERS, rollback, commit, or remove "
      "[/PURGE]";
  // No verb, a parameter in first place or a verb in other case all give the usage text.
  EXPECT_EQ(refusal(""), usage);
  EXPECT_EQ(refusal("/PRINTER=10.0.0.5"), usage);
  EXPECT_EQ(refusal("Check"), usage);
  // Each verb has its own parameters: rollback refuses /PRINTER, and /PURGE belongs to remove
  // only.
  EXPECT_NE(refusal("rollback /PRINTER=10.0.0.5").find("Unknown parameter: /PRINTER=10.0.0.5"),
            std::string::npos);
  EXPECT_NE(refusal("check /PURGE").find("Unknown parameter: /PURGE"), std::string::npos);
  EXPECT_TRUE(parse_command_line("remove /PURGE").purge);
  EXPECT_FALSE(parse_command_line("remove").purge);
  // commit takes /LOG; a token quoted whole keeps the blank in the path, and /LOG and /log count
  // as one parameter.
  EXPECT_EQ(parse_command_line("commit \"/LOG=C:\\Users\\A B\\x.log\"").log_path,
            "C:\\Users\\A B\\x.log");
  EXPECT_EQ(refusal("commit /LOG=a /log=b"), "/LOG is given twice.");
}

// /PORT is the service's ZPL_PORT: the setup takes a value exactly when
// the agent reads it as a port from 1 to 65535, and writes what the agent
// reads.
TEST(SetupParams, PortIsReadAsTheAgentReadsItsSetting) {
  struct Case {
    const char* value;
    int port;  // 0: refused
  };
  // The agent takes a leading zero, a plus sign and one underscore between digits, all of which
  // is_port refuses, so /PORT follows the agent's reader rather than is_port. The last value is a
  // UTF-8 form the agent reads as 80.
  const Case cases[] = {
      {"8787", 8787}, {"08787", 8787},  {"+8787", 8787}, {"8_787", 8787},
      {"1", 1},       {"65535", 65535}, {"0", 0},        {"65536", 0},
      {"-1", 0},      {"abc", 0},       {"8__787", 0},   {"_8787", 0},
      {"", 0},        {"87.0", 0},      {"0x50", 0},     {"\xef\xbc\x98\xef\xbc\x90", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string line = std::string("check /PORT=") + c.value;
    std::optional<int> agent;
    try {
      // read_integer_setting throws ValueError on text it cannot read, which counts as refused,
      // like a number outside 1 to 65535.
      const common::BigInt read = common::read_integer_setting<common::LISTEN_PORT>(c.value);
      if (read.in_range(1, 65535)) agent = static_cast<int>(*read.to_int64());
    } catch (const common::ValueError&) {
    }
    // The table is checked against the agent itself, so it cannot drift from what the agent
    // accepts.
    EXPECT_EQ(agent.value_or(0), c.port);
    if (c.port == 0) {
      EXPECT_NE(refusal(line), "(accepted)");
    } else {
      EXPECT_EQ(parse_command_line(line).params.service_port, c.port);
    }
  }
}

TEST(SetupParams, AcceptedParametersInBothForms) {
  // Repeated /ALLOW_ORIGIN and /ALLOW_PRINTER parameters add to one list in order, their names
  // match without regard to case, and a trailing comma adds no entry.
  const CommandLine nsis = parse_command_line(
      "configure /LOG=C:\\t\\setup.log /S /PRINTER=[fe80::5]:9101 /PORT=8788 "
      "/ALLOW_ORIGIN=https://a.example.com,https://b.example.com "
      "/allow_origin=https://c.example.com:8443, /ALLOW_PRINTER=10.0.1.0/24 "
      "/ALLOW_PRINTER=10.0.0.6:9100,fd00:1::/64 /LOCK_ORIGINS /D=C:\\Program Files\\X");
  EXPECT_EQ(nsis.verb, Verb::configure);
  EXPECT_FALSE(nsis.msi_style);
  EXPECT_EQ(nsis.log_path, "C:\\t\\setup.log");
  ASSERT_TRUE(nsis.params.printer);
  EXPECT_EQ(nsis.params.printer->host, "fe80::5");
  EXPECT_EQ(nsis.params.printer->port, 9101);
  EXPECT_EQ(nsis.params.service_port, 8788);
  EXPECT_TRUE(nsis.params.lock_origins);
  // The /PRINTER address joins the end of allowed_printers in its bracketed form with its port,
  // because an allow list was given.
  EXPECT_EQ(
      nsis.params.allowed_printers,
      (std::vector<std::string>{"10.0.1.0/24", "10.0.0.6:9100", "fd00:1::/64", "[fe80::5]:9101"}));

  EXPECT_EQ(nsis.params.origins,
            (std::vector<std::string>{"https://a.example.com", "https://b.example.com",
                                      "https://c.example.com:8443"}));

  const CommandLine msi = parse_command_line(
      "check PRINTER=10.0.0.5 PORT= ALLOW_ORIGIN=https://a.example.com ALLOW_PRINTER= "
      "LOCK_ORIGINS=");
  EXPECT_TRUE(msi.msi_style);
  ASSERT_TRUE(msi.params.printer);
  EXPECT_EQ(msi.params.printer->host, "10.0.0.5");
  // Without a port the printer gets 9100; the empty PORT=, LOCK_ORIGINS= and ALLOW_PRINTER= leave
  // those unset or empty.
  EXPECT_EQ(msi.params.printer->port, 9100);
  EXPECT_FALSE(msi.params.service_port);
  EXPECT_FALSE(msi.params.lock_origins);
  EXPECT_TRUE(msi.params.allowed_printers.empty());
  EXPECT_EQ(msi.params.origins, std::vector<std::string>{"https://a.example.com"});

  // Any non-empty LOCK_ORIGINS is set; the /PRINTER address joins the list
  // once, with its port.
  const CommandLine locked = parse_command_line(
      "check PRINTER=10.0.0.5 ALLOW_ORIGIN=https://a.example.com LOCK_ORIGINS=0 "
      "ALLOW_PRINTER=10.0.0.5:9100");
  EXPECT_TRUE(locked.params.lock_origins);
  EXPECT_EQ(locked.params.allowed_printers, std::vector<std::string>{"10.0.0.5:9100"});
  EXPECT_TRUE(parse_command_line("check").params.allowed_printers.empty());
}

// Installed printers' names: one per /ALLOW_PRINTER_NAME, a list in
// ALLOW_PRINTER_NAMES; in UTF-8 as given, each once without regard to
// case; a name in quotes keeps its blanks.
TEST(SetupParams, PrinterNamesInBothForms) {
  // The third name repeats the first in other case and is dropped, the first spelling kept; a
  // quote right after = or around the whole token keeps the blanks.
  const CommandLine nsis = parse_command_line(
      "configure /S /ALLOW_PRINTER_NAME=\"Shipping Labels (USB)\" /allow_printer_name=Office "
      "/ALLOW_PRINTER_NAME=\"shipping labels (usb)\" \"/ALLOW_PRINTER_NAME=\xc3\x89tiquettes 2\"");
  EXPECT_EQ(nsis.params.allowed_printer_names,
            (std::vector<std::string>{"Shipping Labels (USB)", "Office", "\xc3\x89tiquettes 2"}));
  // Printer names alone make the parameters require a policy; an empty list does not.
  EXPECT_TRUE(requires_policy(nsis.params));

  const CommandLine msi = parse_command_line(
      "check PRINTER= \"ALLOW_PRINTER_NAMES=Shipping Labels (USB),Office Laser,\" LOCK_ORIGINS=");
  EXPECT_EQ(msi.params.allowed_printer_names,
            (std::vector<std::string>{"Shipping Labels (USB)", "Office Laser"}));
  EXPECT_TRUE(
      parse_command_line("check ALLOW_PRINTER_NAMES=").params.allowed_printer_names.empty());
  EXPECT_FALSE(requires_policy(parse_command_line("check ALLOW_PRINTER_NAMES=").params));

  // A name of exactly MAX_PRINTER_NAME_BYTES is taken; one byte more is refused, and the text
  // gives the limit as 1024.
  const std::string longest(MAX_PRINTER_NAME_BYTES, 'x');
  EXPECT_EQ(parse_command_line("check /ALLOW_PRINTER_NAME=" + longest).params.allowed_printer_names,
            std::vector<std::string>{longest});
}

TEST(SetupParams, BadPrinterNamesAreRefusedWithoutBeingEchoed) {
  const std::string control =
      "a printer name may not hold a control character (U+0000 to U+001F, U+007F to U+009F).";
  struct Case {
    std::string parameters;
    std::string text;
  };
  // Texts name the parameter, not the printer name, except in the comma case. The invalid UTF-8
  // case is 768 bytes, under the limit, so the encoding check is what refuses it. Multi-byte
  // characters in the ranges the text names are refused as well as single control bytes. The
  // plural ALLOW_PRINTER_NAMES exists only in the MSI form.
  const Case cases[] = {
      {"/ALLOW_PRINTER_NAME=", "/ALLOW_PRINTER_NAME: a printer name may not be empty."},
      {"ALLOW_PRINTER_NAMES=a,,b", "ALLOW_PRINTER_NAMES: a printer name may not be empty."},
      {"ALLOW_PRINTER_NAMES=,", "ALLOW_PRINTER_NAMES: a printer name may not be empty."},
      {"/ALLOW_PRINTER_NAME=" + std::string(MAX_PRINTER_NAME_BYTES + 1, 'x'),
       "/ALLOW_PRINTER_NAME: a printer name may be at most 1024 bytes long (UTF-8); this one has "
       "1025."},
      {"/ALLOW_PRINTER_NAME=" + std::string(512, 'x') + std::string(256, '\xc3'),
       "/ALLOW_PRINTER_NAME: a printer name must be valid UTF-8."},
      {"/ALLOW_PRINTER_NAME=a\x1b[2Jb", "/ALLOW_PRINTER_NAME: " + control},
      {"/ALLOW_PRINTER_NAME=a\x7f", "/ALLOW_PRINTER_NAME: " + control},
      {"ALLOW_PRINTER_NAMES=ok,a\xc2\x85"
       "b",
       "ALLOW_PRINTER_NAMES: " + control},
      {"/ALLOW_PRINTER_NAME=a\xc3\xbf\x01", "/ALLOW_PRINTER_NAME: " + control},
      {"/ALLOW_PRINTER_NAME=Labels,Office",
       "/ALLOW_PRINTER_NAME=Labels,Office: a printer name cannot hold a comma; give "
       "/ALLOW_PRINTER_NAME once for each printer."},
      {"/ALLOW_PRINTER_NAME=a\"b",
       "/ALLOW_PRINTER_NAME: a parameter may not hold a tab, a line "
       "break or a quote."},
      {"/ALLOW_PRINTER_NAME=\"Shipping Labels",
       "/ALLOW_PRINTER_NAME: a parameter may not hold a tab, a line break or a quote."},
      {"/ALLOW_PRINTER_NAMES=a",
       "Unknown parameter: /ALLOW_PRINTER_NAMES=a\r\nKnown: /S "
       "/PRINTER=host[:port] /PORT=n /ALLOW_ORIGIN=https://site "
       "/ALLOW_PRINTER=address[/bits][:port] /ALLOW_PRINTER_NAME=name "
       "/LOCK_ORIGINS /REQUIRE_POLICY /D=folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(refusal("check " + c.parameters), c.text);
  }
}

TEST(SetupParams, AColonWithoutAPortEndsTheOrigin) {
  // A colon must be followed by a port, so an origin ending in a colon is refused.
  EXPECT_NE(refusal("check /ALLOW_ORIGIN=https://b.example.com:"), "(accepted)");
}

TEST(SetupParams, SplitsAtBlanksAndKeepsQuotedTokensWhole) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  // Blanks separate tokens and a tab does not. A token opening with a quote runs to the closing
  // quote or the end. A quote right after = groups blanks and is removed only when the closing
  // quote ends the token; otherwise, as with "A B"c or a missing close, the text splits at blanks
  // with the quotes kept. A quote elsewhere is an ordinary character.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a  b ", {"a", "b"}},
      {"\"/PRINTER=10.0.0.5\" /S", {"/PRINTER=10.0.0.5", "/S"}},
      {"\"/LOG=C:\\A B\\l.log\" x", {"/LOG=C:\\A B\\l.log", "x"}},
      {"\"open to the end", {"open to the end"}},
      {"x\"y z", {"x\"y", "z"}},
      {"/N=\"A B (USB)\" /S", {"/N=A B (USB)", "/S"}},
      {"/N=\"A B\"", {"/N=A B"}},
      {"/N=\"\" /S", {"/N=", "/S"}},
      {"/N=\"A B\"c d", {"/N=\"A", "B\"c", "d"}},
      {"/N=\"A B", {"/N=\"A", "B"}},
      {"/N=x\"A B\"", {"/N=x\"A", "B\""}},
      {"a\tb", {"a\tb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_parameters(c.line), c.tokens);
  }
}

TEST(SetupParams, ValueRulesAtTheirEdges) {
  struct Case {
    bool (*rule)(std::string_view);
    std::string text;
    bool valid;
  };
  // is_port takes no sign or leading zero; is_ipv4 takes four parts from 0 to 255 without leading
  // zeros; a host-name label has at most 63 characters, with no leading hyphen, underscore or
  // trailing dot, and 10.5 is refused; is_ipv6 takes one :: for one or more groups, a dotted IPv4
  // tail and no zone; is_https_origin wants the lower-case scheme, a host, and only the end or
  // :port after a bracketed host.
  const Case cases[] = {
      {is_port, "1", true},
      {is_port, "65535", true},
      {is_port, "0", false},
      {is_port, "65536", false},
      {is_port, "99999", false},
      {is_port, "010", false},
      {is_port, "", false},
      {is_port, "+1", false},
      {is_port, "100000", false},
      {is_ipv4, "0.0.0.0", true},
      {is_ipv4, "255.255.255.255", true},
      {is_ipv4, "256.0.0.1", false},
      {is_ipv4, "01.2.3.4", false},
      {is_ipv4, "1.2.3", false},
      {is_ipv4, "1.2.3.4.5", false},
      {is_ipv4, "1..3.4", false},
      {is_host_name, "printer", true},
      {is_host_name, "a-b.example", true},
      {is_host_name, "a.", false},
      {is_host_name, "-a", false},
      {is_host_name, "a_b", false},
      {is_host_name, "10.5", false},
      {is_host_name, std::string(63, 'a'), true},
      {is_host_name, std::string(64, 'a'), false},
      {is_ipv6, "::", true},
      {is_ipv6, "::1", true},
      {is_ipv6, "fe80::", true},
      {is_ipv6, "1:2:3:4:5:6:7:8", true},
      {is_ipv6, "1:2:3:4:5:6:7:8:9", false},
      {is_ipv6, "1:2:3:4:5:6:7", false},
      {is_ipv6, "1:2:3:4:5:6:7::", true},
      {is_ipv6, "1:2:3:4:5:6:7:8::", false},
      {is_ipv6, "::ffff:10.0.0.5", true},
      {is_ipv6, "1:2:3:4:5:6:10.0.0.5", true},
      {is_ipv6, "10.0.0.5::1", false},
      {is_ipv6, ":1::2", false},
      {is_ipv6, "1::2:", false},
      {is_ipv6, "12345::1", false},
      {is_ipv6, "fe80::1%1", false},
      {is_https_origin, "https://a", true},
      {is_https_origin, "https://10.0.0.5:8443", true},
      {is_https_origin, "https://[::1]:8443", true},
      {is_https_origin, "https://[::1]x", false},
      {is_https_origin, "HTTPS://a", false},
      {is_https_origin, "https://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.rule(c.text), c.valid);
  }
}

}  // namespace
}  // namespace setup
