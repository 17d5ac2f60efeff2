/*
 * Tests the policy module from address text up to a whole policy file. parse_ip turns address text
 * into raw bytes, printer entries add a prefix length and a port, and normalise_origin lower-cases
 * origins and drops default ports. read_policy then turns a JSON object into a Policy, whose
 * allows_origin, allows_printer and allows_printer_name answers are queried. Addresses reach
 * matches and allows_printer as raw bytes built with bytes_of. An absent member lifts a
 * restriction, while an empty list allows nothing. Every malformed file must throw PolicyError
 * with a message that starts with a fixed reason.
 */
#include "common/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

// Converts address text to raw bytes through parse_ip. If a test address is refused, it records a
// failure and returns an empty vector, so a typo is reported instead of an empty address passing
// along unnoticed.
std::vector<std::uint8_t> bytes_of(std::string_view address) {
  const std::optional<IpAddress> parsed = parse_ip(address);
  if (!parsed) {
    ADD_FAILURE() << "not an address: " << address;
    return {};
  }
  const auto view = parsed->view();
  return {view.begin(), view.end()};
}

TEST(PolicyAddress, ParsesTheOneTextForm) {
  struct Case {
    const char* text;
    const char* bytes;  // hex, empty: refused
  };
  // Expected bytes are written as hex: 8 digits for IPv4, 32 for IPv6, and empty for refused text.
  // The refused forms include leading zeros, a trailing blank, a bare decimal integer, a zone
  // suffix, brackets, and too many or too few groups. An IPv4 tail stands for the last two groups,
  // so six groups plus a dotted quad fit in 16 bytes, but seven groups plus one do not.
  const Case cases[] = {
      {"10.0.0.5", "0a000005"},
      {"0.0.0.0", "00000000"},
      {"255.255.255.255", "ffffffff"},
      {"256.0.0.1", ""},
      {"10.0.0", ""},
      {"10.0.0.5.6", ""},
      {"010.0.0.5", ""},  // octal to some resolvers
      {"10.0.0.5 ", ""},
      {"", ""},
      {"2130706433", ""},
      {"::", "00000000000000000000000000000000"},
      {"::1", "00000000000000000000000000000001"},
      {"fd00::5", "fd000000000000000000000000000005"},
      {"FD00:0:0:0:0:0:0:5", "fd000000000000000000000000000005"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
      {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
      {"::ffff:10.0.0.5", "00000000000000000000ffff0a000005"},
      {"1:2:3:4:5:6:10.0.0.5", "0001000200030004000500060a000005"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1::2::3", ""},
      {":::", ""},
      {":1::", ""},
      {"1::2:", ""},
      {"12345::", ""},
      {"g::", ""},
      {"fe80::5%eth0", ""},
      {"[fd00::5]", ""},
      {"10.0.0.5::", ""},
      {"1:2:3:4:5:6:7:10.0.0.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<IpAddress> parsed = parse_ip(c.text);
    if (std::string_view(c.bytes).empty()) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    std::string hex;
    for (const std::uint8_t b : parsed->view()) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.bytes);
  }
}

TEST(PolicyPrinterEntry, AcceptsAddressesRangesAndPorts) {
  struct Case {
    const char* entry;
    bool accepted;
  };
  // An entry is an address or a prefix, optionally followed by a port. An IPv6 entry with a port
  // must be bracketed, and brackets are refused around IPv4. Refused entries include prefix
  // lengths above 32 or 128, leading zeros in a prefix or port, port 0, ports above 65535, an
  // empty prefix or port, host names and wildcards.
  const Case cases[] = {
      {"10.0.0.5", true},
      {"10.0.0.6:9100", true},
      {"10.0.1.0/24", true},
      {"10.0.1.0/24:9100", true},
      {"0.0.0.0/0", true},
      {"10.0.0.5/32", true},
      {"10.0.0.5/33", false},
      {"10.0.0.5/", false},
      {"10.0.0.5/024", false},
      {"10.0.0.5:", false},
      {"10.0.0.5:0", false},
      {"10.0.0.5:1", true},
      {"10.0.0.5:65535", true},
      {"10.0.0.5:65536", false},
      {"10.0.0.5:09100", false},
      {"10.0.0.5:9100:1", false},
      {"fd00::5", true},
      {"fd00:1::/64", true},
      {"::/0", true},
      {"fd00::/128", true},
      {"fd00::/129", false},
      {"[fd00::5]:9100", true},
      {"[fd00:1::/64]:9100", true},
      {"[fd00::5]", true},
      {"[fd00::5]:", false},
      {"[fd00::5]9100", false},
      {"[fd00::5", false},
      {"[10.0.0.5]:9100", false},
      {"fd00::5:9100x", false},
      {"printer.example", false},
      {"localhost", false},
      {"", false},
      {" 10.0.0.5", false},
      {"10.0.0.*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(is_printer_entry(c.entry), c.accepted);
  }
}

TEST(PolicyPrinterEntry, MatchesAtTheRangeEdges) {
  struct Case {
    const char* entry;
    const char* address;
    std::uint16_t port;
    bool matches;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5", 9100, true},
      {"10.0.0.5", "10.0.0.5", 25, false},  // no port in the entry: the raw port only
      {"10.0.0.5", "10.0.0.5", 9101, false},
      {"10.0.1.0/24", "10.0.1.9", 22, false},
      {"10.0.1.0/24:6101", "10.0.1.9", 6101, true},
      {"10.0.1.0/24:6101", "10.0.1.9", 9100, false},
      {"0.0.0.0/0", "203.0.113.9", 443, false},
      {"::/0", "fd00::5", 22, false},
      {"10.0.0.5", "10.0.0.4", 9100, false},
      {"10.0.0.6:9100", "10.0.0.6", 9100, true},
      {"10.0.0.6:9100", "10.0.0.6", 9101, false},
      {"10.0.1.0/24", "10.0.1.0", 9100, true},
      {"10.0.1.0/24", "10.0.1.255", 9100, true},
      {"10.0.1.0/24", "10.0.0.255", 9100, false},
      {"10.0.1.0/24", "10.0.2.0", 9100, false},
      {"10.0.1.7/24", "10.0.1.200", 9100, true},  // host bits ignored
      {"127.0.0.0/30", "127.0.0.3", 9100, true},
      {"127.0.0.0/30", "127.0.0.4", 9100, false},
      {"10.0.0.0/9", "10.127.255.255", 9100, true},
      {"10.0.0.0/9", "10.128.0.0", 9100, false},
      {"0.0.0.0/0", "203.0.113.9", 9100, true},
      {"0.0.0.0/0", "::1", 9100, false},  // families apart
      {"10.0.0.5/31", "10.0.0.4", 9100, true},
      {"10.0.0.5/31", "10.0.0.6", 9100, false},
      {"fd00::5", "fd00::5", 9100, true},
      {"fd00::5", "fd00::6", 9100, false},
      {"fd00::5", "10.0.0.5", 9100, false},
      {"fd00:1::/64", "fd00:1::ffff:ffff:ffff:ffff", 9100, true},
      {"fd00:1::/64", "fd00:1:0:1::", 9100, false},
      {"fd00:1::/63", "fd00:1:0:1::", 9100, true},
      {"fd00:1::/63", "fd00:1:0:2::", 9100, false},
      {"::/0", "fd00::5", 9100, true},
      {"::/0", "10.0.0.5", 9100, false},
      {"[fd00::5]:9100", "fd00::5", 9100, true},
      {"[fd00::5]:9100", "fd00::5", 9101, false},
      {"[fd00:1::/64]:9100", "fd00:1::9", 9100, true},
      {"[fd00:1::/64]:9100", "fd00:1::9", 80, false},
      // A mapped address reaches the IPv4 address: it counts as that one.
      {"10.0.0.5", "::ffff:10.0.0.5", 9100, true},
      {"::/0", "::ffff:10.0.0.5", 9100, false},
      {"::ffff:10.0.0.0/120", "10.0.0.77", 9100, true},
      {"::ffff:10.0.0.0/120", "10.0.1.77", 9100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / " + c.address + ":" + std::to_string(c.port));
    // Every entry in this table must be accepted. ASSERT ends a case whose entry was refused
    // before the empty optional is dereferenced.
    const std::optional<PrinterEntry> entry = parse_printer_entry(c.entry);
    ASSERT_TRUE(entry.has_value());
    // Raw bytes from bytes_of are passed, so an IPv4 address arrives as 4 bytes and an IPv6 one as
    // 16, and matches must tell the families apart from that length.
    EXPECT_EQ(entry->matches(bytes_of(c.address), c.port), c.matches);
  }
}

TEST(PolicyOrigin, NormalisesCaseAndDefaultPorts) {
  struct Case {
    const char* origin;
    const char* normal;  // empty: refused
  };
  // The scheme and host are lower-cased, and only the scheme's own default port is dropped: 443
  // for https and 80 for http. The other pairing keeps its port. Refused forms include paths,
  // queries, user info, wildcards, a trailing dot, empty labels, leading hyphens, non-ASCII hosts,
  // numeric hosts not in IPv4 form and unbracketed or IPv4 bracket contents.
  const Case cases[] = {
      {"https://wms.example.com", "https://wms.example.com"},
      {"HTTPS://WMS.Example.COM", "https://wms.example.com"},
      {"https://wms.example.com:443", "https://wms.example.com"},
      {"https://wms.example.com:80", "https://wms.example.com:80"},
      {"http://wms.example.com:80", "http://wms.example.com"},
      {"http://wms.example.com:443", "http://wms.example.com:443"},
      {"https://wms-test.example.com:8443", "https://wms-test.example.com:8443"},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"https://[FD00::5]:8443", "https://[fd00::5]:8443"},
      {"https://[::1]", "https://[::1]"},
      {"http://localhost", "http://localhost"},
      {"https://a", "https://a"},
      {"https://wms.example.com:0443", ""},
      {"https://wms.example.com:0", ""},
      {"https://wms.example.com:65536", ""},
      {"https://wms.example.com:", ""},
      {"https://wms.example.com/", ""},
      {"https://wms.example.com/app", ""},
      {"https://wms.example.com?x", ""},
      {"https://*.example.com", ""},
      {"https://wms.example.com.", ""},
      {"https://-wms.example.com", ""},
      {"https://wms..example.com", ""},
      {"https://user@wms.example.com", ""},
      {"https://", ""},
      {"https://[fd00::5", ""},
      {"https://[10.0.0.5]", ""},
      {"https://999.0.0.1", ""},
      {"https://42", ""},
      {"ftp://wms.example.com", ""},
      {"wms.example.com", ""},
      {"null", ""},
      {"", ""},
      {" https://wms.example.com", ""},
      {"https://w\xC3\xA9s.example.com", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::optional<std::string> normal = normalise_origin(c.origin);
    if (std::string_view(c.normal).empty()) {
      // is_origin_entry must agree with normalise_origin on every case, refusing exactly what
      // cannot be normalised.
      EXPECT_FALSE(normal.has_value()) << *normal;
      EXPECT_FALSE(is_origin_entry(c.origin));
    } else {
      ASSERT_TRUE(normal.has_value());
      EXPECT_EQ(*normal, c.normal);
      EXPECT_TRUE(is_origin_entry(c.origin));
    }
  }
  // A host label of 63 characters is accepted and one of 64 is refused.
  const std::string long_label = "https://" + std::string(63, 'a') + ".example";
  EXPECT_TRUE(is_origin_entry(long_label));
  EXPECT_FALSE(is_origin_entry("https://" + std::string(64, 'a') + ".example"));
}

TEST(PolicyRead, TheExampleFile) {
  // The example mixes every printer entry form. The checks below show a default port, an explicit
  // port, a /24 range and an IPv6 /64 each taking effect.
  const Policy policy = read_policy(
      R"({"allowed_origins": ["https://wms.example.com", "https://wms-test.example.com:8443"],
          "allowed_printers": ["10.0.0.5", "10.0.0.6:9100", "10.0.1.0/24", "[fd00::5]:9100",
                               "fd00:1::/64"]})");
  ASSERT_TRUE(policy.allowed_origins.has_value());
  ASSERT_TRUE(policy.allowed_printers.has_value());
  EXPECT_EQ(policy.allowed_printers->size(), 5u);
  EXPECT_TRUE(policy.allows_origin("https://wms.example.com"));
  // Matching uses the normalised form, so upper case and the default port pass, but another scheme
  // or a dropped non-default port fails.
  EXPECT_TRUE(policy.allows_origin("https://WMS.example.com:443"));
  EXPECT_TRUE(policy.allows_origin("https://wms-test.example.com:8443"));
  EXPECT_FALSE(policy.allows_origin("https://wms-test.example.com"));
  EXPECT_FALSE(policy.allows_origin("http://wms.example.com"));
  EXPECT_FALSE(policy.allows_origin("null"));
  EXPECT_FALSE(policy.allows_origin("https://evil.example"));
  EXPECT_TRUE(policy.allows_printer(bytes_of("10.0.0.5"), 9100));
  EXPECT_FALSE(policy.allows_printer(bytes_of("10.0.0.5"), 25));
  EXPECT_TRUE(policy.allows_printer(bytes_of("10.0.0.6"), 9100));
  EXPECT_FALSE(policy.allows_printer(bytes_of("10.0.0.6"), 9101));
  EXPECT_TRUE(policy.allows_printer(bytes_of("10.0.1.99"), 9100));
  EXPECT_TRUE(policy.allows_printer(bytes_of("fd00::5"), 9100));
  EXPECT_FALSE(policy.allows_printer(bytes_of("fd00::5"), 9101));
  EXPECT_TRUE(policy.allows_printer(bytes_of("fd00:1::77"), 9100));
  EXPECT_FALSE(policy.allows_printer(bytes_of("fd00:1::77"), 9101));
  EXPECT_FALSE(policy.allows_printer(bytes_of("10.1.2.3"), 25));
}

TEST(PolicyRead, AbsentMembersRestrictNothingEmptyListsAllowNothing) {
  // With both members absent, any origin is allowed, even "null", as is any printer on any port.
  // An empty list instead closes its axis. The axes are independent: listing only origins leaves
  // printers open.
  const Policy open = read_policy("{}");
  EXPECT_FALSE(open.allowed_origins.has_value());
  EXPECT_FALSE(open.allowed_printers.has_value());
  EXPECT_TRUE(open.allows_origin("null"));
  EXPECT_TRUE(open.allows_printer(bytes_of("10.1.2.3"), 25));

  const Policy closed = read_policy(R"({"allowed_origins": [], "allowed_printers": []})");
  EXPECT_FALSE(closed.allows_origin("https://wms.example.com"));
  EXPECT_FALSE(closed.allows_printer(bytes_of("127.0.0.1"), 9100));

  const Policy origins_only = read_policy(R"({"allowed_origins": ["http://127.0.0.1:8000"]})");
  EXPECT_TRUE(origins_only.allows_printer(bytes_of("10.1.2.3"), 25));
  EXPECT_TRUE(origins_only.allows_origin("http://127.0.0.1:8000"));
  EXPECT_FALSE(origins_only.allows_origin("http://127.0.0.1:8001"));
}

TEST(PolicyRead, EveryMalformedFormFailsClosed) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  // Each reason must be a prefix of the message, checked at position 0. The cases cover broken
  // JSON, a byte-order mark, invalid UTF-8 even after the object, a non-object top level, members
  // that are not lists, non-string items, entries that fail to parse, unknown or misspelt member
  // names, and a repeated member.
  const Case cases[] = {
      {"", "not valid JSON: "},
      {" ", "not valid JSON: "},
      {"{", "not valid JSON: "},
      {"\xEF\xBB\xBF{}", "begins with a byte-order mark"},
      {"{\"allowed_origins\": [\"https://a\xFF\"]}", "not valid UTF-8"},
      {"{\"allowed_origins\": []}\xC0", "not valid UTF-8"},
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
      {"\"allowed_origins\"", "not a JSON object"},
      {R"({"allowed_origins": null})", "allowed_origins is not a list"},
      {R"({"allowed_origins": "https://a"})", "allowed_origins is not a list"},
      {R"({"allowed_printers": {}})", "allowed_printers is not a list"},
      {R"({"allowed_printers": false})", "allowed_printers is not a list"},
      {R"({"allowed_printers": [9100]})", "allowed_printers holds 9100, not a string"},
      {R"({"allowed_printers": [null]})", "allowed_printers holds null, not a string"},
      {R"({"allowed_printers": [["10.0.0.5"]]})", "allowed_printers holds [\"10.0.0.5\"]"},
      {R"({"allowed_printers": ["10.0.0.5", "printer.example"]})",
       "allowed_printers entry \"printer.example\" is not an address"},
      {R"({"allowed_printers": [""]})", "allowed_printers entry \"\" is not"},
      {R"({"allowed_origins": ["https://a.example/"]})",
       "allowed_origins entry \"https://a.example/\" is not an origin"},
      {R"({"allowed_origins": ["null"]})", "allowed_origins entry \"null\""},
      {R"({"allowed_origins": ["*"]})", "allowed_origins entry \"*\""},
      {R"({"allowed_printer": ["10.0.0.5"]})", "unknown member \"allowed_printer\""},
      {R"({"allowed_origins": [], "comment": "x"})", "unknown member \"comment\""},
      {R"({"allowed_printer_names": "Labels"})", "allowed_printer_names is not a list"},
      {R"({"allowed_printer_names": ["Labels", ""]})",
       "allowed_printer_names entry \"\" is not a printer's name"},
      {R"({"allowed_printer_names": [7]})", "allowed_printer_names holds 7, not a string"},
      {R"({"allowed_printer_names": [], "allowed_printer_names": []})", "Repeated member name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      (void)read_policy(c.bytes);
      ADD_FAILURE() << "read as a policy";
    } catch (const PolicyError& failure) {
      EXPECT_EQ(std::string(failure.what()).find(c.reason), 0u) << failure.what();
    }
  }
}

// Installed printers belong to the printers axis: a policy that names
// network printers only opens none of them; the names alone restrict them
// only.
TEST(PolicyPrinterNames, TheAxisRuleAndTheComparison) {
  struct Case {
    const char* policy;
    const char* name;
    bool allowed;
  };
  // With no printer axis given, any name is allowed. allowed_printers alone closes names. A listed
  // name is compared ignoring ASCII case only, with no trimming or prefix match: "SHIPPING LABELS
  // (USB)" matches, but a trailing blank or a shorter name does not.
  const Case cases[] = {
      {"{}", "Shipping Labels (USB)", true},
      {R"x({"allowed_origins": ["https://a.example"]})x", "Office Laser", true},
      {R"x({"allowed_printers": ["10.0.0.5"]})x", "Shipping Labels (USB)", false},
      {R"x({"allowed_printers": []})x", "Shipping Labels (USB)", false},
      {R"x({"allowed_printer_names": []})x", "Shipping Labels (USB)", false},
      {R"x({"allowed_printer_names": ["Shipping Labels (USB)"]})x", "Shipping Labels (USB)", true},
      {R"x({"allowed_printer_names": ["Shipping Labels (USB)"]})x", "shipping labels (usb)", true},
      {R"x({"allowed_printer_names": ["Shipping Labels (USB)"]})x", "SHIPPING LABELS (USB)", true},
      {R"x({"allowed_printer_names": ["Shipping Labels (USB)"]})x", "Shipping Labels (USB) ",
       false},
      {R"x({"allowed_printer_names": ["Shipping Labels (USB)"]})x", "Shipping Labels", false},
      {R"x({"allowed_printer_names": ["Shipping Labels (USB)"]})x", "Office Laser", false},
      {R"x({"allowed_printers": ["10.0.0.5"], "allowed_printer_names": ["Office Laser"]})x",
       "office laser", true},
      // Beyond ASCII a name is compared as written: fails closed where a
      // spooler's own folding may differ.
      {R"x({"allowed_printer_names": ["Étiquettes"]})x", "\xc3\x89tiquettes", true},
      {R"x({"allowed_printer_names": ["Étiquettes"]})x", "\xc3\xa9tiquettes", false},
      {R"x({"allowed_printer_names": ["\\\\server\\Labels"]})x", "\\\\SERVER\\labels", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + " / " + c.name);
    EXPECT_EQ(read_policy(c.policy).allows_printer_name(c.name), c.allowed);
  }
  // The network axis is unchanged by the names.
  const Policy names_only = read_policy(R"x({"allowed_printer_names": ["Labels"]})x");
  // A names-only policy leaves allowed_printers empty, so network printers stay open.
  EXPECT_FALSE(names_only.allowed_printers.has_value());
  EXPECT_TRUE(names_only.allows_printer(bytes_of("10.0.0.5"), 9100));
}

TEST(PolicyRead, DeepOrLargeFilesFailWithoutCrashing) {
  // Whether the failure comes from nesting depth or from a non-string list item, it must surface
  // as PolicyError rather than a crash.
  const std::string deep =
      "{\"allowed_printers\": [" + std::string(990, '[') + std::string(990, ']') + "]}";
  EXPECT_THROW((void)read_policy(deep), PolicyError);
  const std::string too_deep = "{\"allowed_printers\": " + std::string(5000, '[') + "]}";
  EXPECT_THROW((void)read_policy(too_deep), PolicyError);
}

// MAX_POLICY_BYTES is a usable file; one byte more is none, whatever it
// holds (here a blank after the object).
TEST(PolicyRead, AFileAboveTheSizeLimitIsUnusable) {
  std::string many = R"({"allowed_printers": [)";
  while (many.size() < MAX_POLICY_BYTES - 32) many += "\"10.0.0.5\", ";
  many += "\"10.0.0.6\"]}";
  many.resize(MAX_POLICY_BYTES, ' ');
  EXPECT_TRUE(read_policy(many).allows_printer(bytes_of("10.0.0.6"), 9100));
  // One more blank makes the file too large on size alone, even though the JSON stays valid.
  many += ' ';
  try {
    (void)read_policy(many);
    ADD_FAILURE() << "a file of " << many.size() << " bytes was read";
  } catch (const PolicyError& failure) {
    EXPECT_STREQ(failure.what(), "larger than 65536 bytes");
  }
}

// The last value would win in a request body; in a policy the first one,
// valid or not, would be hidden.
TEST(PolicyRead, AMemberNameGivenTwiceIsUnusable) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"allowed_printers": ["10.0.0.5"], "allowed_printers": ["0.0.0.0/0"]})",
       R"(Repeated member name "allowed_printers": line 1 column 36 (char 35))"},
      {R"({"allowed_printers": ["nonsense"], "allowed_printers": ["10.0.0.5"]})",
       R"(Repeated member name "allowed_printers": line 1 column 36 (char 35))"},
      {"{\"allowed_origins\": [],\n \"allowed_printers\": [],\n \"allowed_origins\": []}",
       R"(Repeated member name "allowed_origins": line 3 column 2 (char 50))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      (void)read_policy(c.bytes);
      ADD_FAILURE() << "read";
    } catch (const PolicyError& failure) {
      // The whole message must match here, not just a prefix as in the other tests.
      EXPECT_EQ(std::string(failure.what()), c.reason);
    }
  }
}

}  // namespace
}  // namespace common
