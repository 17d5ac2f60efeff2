/*
 * Checks the texts the setup writes. defaults_file gives the agent its default printer as JSON.
 * policy_file turns Params into the policy JSON: it merges with an existing file that
 * why_unusable_policy finds usable and replaces it whole otherwise, and gives nullopt when no
 * parameter asks for a policy member. Its output goes through common::read_policy to show that the
 * agent reads it back. The last tests cover the browser registry lists: which keys each origin
 * goes under, Firefox's host-name form, and how record_name and split_record_name join and split a
 * key and a value name.
 */
#include "setup/contents.h"

#include <gtest/gtest.h>

#include "common/policy.h"

namespace setup {
namespace {

TEST(SetupContents, TheDefaultsFileAsTheAgentReadsIt) {
  // The host goes in as given, an IPv6 one without brackets, and the port goes in as a bare JSON
  // number.
  EXPECT_EQ(defaults_file({"10.0.0.5", 9100}),
            R"({"default_ip": "10.0.0.5", "default_port": 9100})");
  EXPECT_EQ(defaults_file({"fe80::5", 1}), R"({"default_ip": "fe80::5", "default_port": 1})");
}

TEST(SetupContents, ThePolicyFileHoldsWhatTheParametersAskFor) {
  struct Case {
    const char* name;
    Params params;
    std::optional<std::string> file;
  };
  // Origins alone write nothing: the "origins without /LOCK_ORIGINS" case gives nullopt, so
  // allowed_origins appears only with lock_origins set.
  Params origins_only;
  origins_only.origins = {"https://a.example.com", "https://b.example.com:8443"};
  Params locked = origins_only;
  locked.lock_origins = true;
  Params printers;
  printers.allowed_printers = {"10.0.1.0/24", "[fd00::5]:9100"};
  // both starts from locked and adds the printers, to show the members' fixed order:
  // allowed_origins first, then allowed_printers, joined by a comma and a blank.
  Params both = locked;
  both.allowed_printers = printers.allowed_printers;
  const Case cases[] = {
      {"nothing", Params{}, std::nullopt},
      {"origins without /LOCK_ORIGINS", origins_only, std::nullopt},
      {"locked origins", locked,
       R"({"allowed_origins": ["https://a.example.com", "https://b.example.com:8443"]})"},
      {"printers", printers, R"({"allowed_printers": ["10.0.1.0/24", "[fd00::5]:9100"]})"},
      {"both", both,
       R"({"allowed_origins": ["https://a.example.com", "https://b.example.com:8443"], )"
       R"("allowed_printers": ["10.0.1.0/24", "[fd00::5]:9100"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a nullopt case checks that no file is written at all, not that
    // an empty one is.
    EXPECT_EQ(policy_file(c.params), c.file);
  }
}

// allowed_printer_names comes after allowed_printers, its names escaped as
// the agent's JSON writes any text (ASCII only in the file).
TEST(SetupContents, PrinterNamesFollowThePrinters) {
  Params names;
  names.allowed_printer_names = {"Shipping Labels (USB)", "\xc3\x89tiquettes \"2\" \\ x"};
  EXPECT_EQ(
      policy_file(names),
      R"j({"allowed_printer_names": ["Shipping Labels (USB)", "\u00c9tiquettes \"2\" \\ x"]})j");
  // With every member given, the order is allowed_origins, allowed_printers,
  // allowed_printer_names.
  Params all = names;
  all.allowed_printers = {"10.0.1.0/24"};
  all.lock_origins = true;
  all.origins = {"https://a.example.com"};
  EXPECT_EQ(
      policy_file(all),
      R"j({"allowed_origins": ["https://a.example.com"], "allowed_printers": ["10.0.1.0/24"], )j"
      R"j("allowed_printer_names": ["Shipping Labels (USB)", "\u00c9tiquettes \"2\" \\ x"]})j");
}

// Names and addresses are kept apart: giving the one keeps the other of a
// usable file in place; a names member that the names' rule refuses makes
// the file unusable, so it is replaced whole.
TEST(SetupContents, PrinterNamesAreKeptOrReplacedAsTheOtherMembers) {
  Params printers;
  printers.allowed_printers = {"10.0.0.5"};
  Params names;
  names.allowed_printer_names = {"Labels"};
  // A usable file holding all three members; the first two cases show that only the member the
  // parameters give is replaced.
  const std::string all =
      R"({"allowed_origins": ["https://a.example.com"], "allowed_printers": ["10.0.0.9"], )"
      R"("allowed_printer_names": ["Old"]})";
  struct Case {
    const char* name;
    Params params;
    std::string existing;
    std::optional<std::string> file;
  };
  // From "an empty name" on, each existing file is unusable for one reason, so the result holds
  // only what the parameters ask for: a wrong origin beside good names, a member given twice or a
  // leading byte-order mark each spoil the whole file.
  const Case cases[] = {
      {"printers keep the names", printers, all,
       R"({"allowed_origins": ["https://a.example.com"], "allowed_printers": ["10.0.0.5"], )"
       R"("allowed_printer_names": ["Old"]})"},
      {"names keep the printers and origins", names, all,
       R"({"allowed_origins": ["https://a.example.com"], "allowed_printers": ["10.0.0.9"], )"
       R"("allowed_printer_names": ["Labels"]})"},
      {"an empty name", printers, R"({"allowed_origins": [], "allowed_printer_names": [""]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"not a list", printers, R"({"allowed_origins": [], "allowed_printer_names": "Old"})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"a control character", printers,
       R"({"allowed_origins": [], "allowed_printer_names": ["a\u001bb"]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"a bad other member beside good names", printers,
       R"({"allowed_origins": ["x"], "allowed_printer_names": ["Old"]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"the names member twice", printers,
       R"({"allowed_printer_names": ["A"], "allowed_printer_names": ["B"]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"a byte-order mark", printers,
       "\xef\xbb\xbf"
       R"({"allowed_printer_names": ["A"]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy_file(c.params, c.existing), c.file);
  }
  // why_unusable_policy gives the reason as text for an unusable file and nullopt for a usable
  // one.
  EXPECT_EQ(why_unusable_policy(R"({"allowed_printer_names": [""]})"),
            "allowed_printer_names is not a list of printer names");
  EXPECT_EQ(why_unusable_policy(all), std::nullopt);
}

TEST(SetupContents, AMemberThatNoParameterNamesIsKept) {
  Params printers;
  printers.allowed_printers = {"10.0.0.5"};
  Params locked;
  locked.lock_origins = true;
  locked.origins = {"https://a.example.com"};
  // Kept members keep their text: the old origin's capitals and :443 survive, and an empty
  // allowed_printers list stays an empty list.
  const std::string both =
      R"({"allowed_origins": ["https://Old.example.com:443"], "allowed_printers": []})";
  struct Case {
    const char* name;
    Params params;
    std::optional<std::string> existing;
    std::optional<std::string> file;
  };
  // An origin with a path, or text that is not JSON, makes the file unusable; with no parameter
  // nothing is written even though a file exists.
  const Case cases[] = {
      {"printers over both", printers, both,
       R"({"allowed_origins": ["https://Old.example.com:443"], "allowed_printers": ["10.0.0.5"]})"},
      {"origins over both", locked, both,
       R"({"allowed_origins": ["https://a.example.com"], "allowed_printers": []})"},
      {"printers over printers", printers, R"({"allowed_printers": ["10.9.9.9"]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"an unusable file is replaced whole", printers,
       R"({"allowed_origins": ["https://a.example.com/path"]})",
       R"({"allowed_printers": ["10.0.0.5"]})"},
      {"not JSON", locked, "{", R"({"allowed_origins": ["https://a.example.com"]})"},
      {"no parameter: nothing is written", Params{}, both, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy_file(c.params, c.existing), c.file);
  }
}

TEST(SetupContents, TheAgentReadsThePolicyFileBack) {
  Params params;
  params.lock_origins = true;
  params.origins = {"https://WMS.example.com:443", "https://b.example.com:8443"};
  params.allowed_printers = {"10.0.1.0/24", "[fd00::5]:9100", "127.0.0.1:9101"};
  // The optional is dereferenced because these parameters must produce a file.
  const common::Policy policy = common::read_policy(*policy_file(params));
  // read_policy normalises origins: WMS becomes wms and the default :443 is dropped, while :8443
  // stays.
  EXPECT_EQ(policy.allowed_origins,
            (std::vector<std::string>{"https://wms.example.com", "https://b.example.com:8443"}));
  ASSERT_TRUE(policy.allowed_printers);
  EXPECT_EQ(policy.allowed_printers->size(), 3u);
  EXPECT_TRUE(policy.allows_printer(std::array<std::uint8_t, 4>{10, 0, 1, 255}, 9100));
  EXPECT_FALSE(policy.allows_printer(std::array<std::uint8_t, 4>{127, 0, 0, 1}, 9100));
  EXPECT_TRUE(policy.allows_printer(std::array<std::uint8_t, 4>{127, 0, 0, 1}, 9101));

  Params printers_only;
  printers_only.allowed_printers = {"10.0.0.5"};
  // Without locked origins the file has no allowed_origins, and read_policy leaves that optional
  // empty.
  EXPECT_FALSE(common::read_policy(*policy_file(printers_only)).allowed_origins);
}

TEST(SetupContents, FirefoxTakesTheHostName) {
  struct Case {
    const char* origin;
    const char* host;
  };
  // The host is the origin without scheme and port, lower-cased, and an IPv6 host loses its
  // brackets.
  const Case cases[] = {
      {"https://wms.example.com", "wms.example.com"},
      {"https://wms.example.com:8443", "wms.example.com"},
      {"https://WMS.Example.COM", "wms.example.com"},
      {"https://10.0.0.5:443", "10.0.0.5"},
      {"https://[FD00::5]:8443", "fd00::5"},
      {"https://[::1]", "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(firefox_host(c.origin), c.host);
  }
}

TEST(SetupContents, EveryBrowserGetsAnOriginInTheFormItReads) {
  // Chrome and Edge read origins, under the permission's name and the one
  // before it; Firefox reads host names. Each entry's record splits back
  // into its own list.
  const std::string origin = "https://WMS.example.com:8443";
  const std::string policies = "Software\\Policies\\";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {policies + "Google\\Chrome\\LoopbackNetworkAllowedForUrls", origin},
      {policies + "Google\\Chrome\\LocalNetworkAccessAllowedForUrls", origin},
      {policies + "Microsoft\\Edge\\LoopbackNetworkAllowedForUrls", origin},
      {policies + "Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls", origin},
      {policies + "Mozilla\\Firefox\\LocalNetworkAccess\\SkipDomains", "wms.example.com"},
  };
  std::vector<std::pair<std::string, std::string>> written;
  // The entries are compared as one vector after the loop, so the order of policy_lists matters;
  // record_name with the value name "1" must split back to the list's own key, Firefox's deeper
  // key included.
  for (const PolicyList& list : policy_lists()) {
    written.emplace_back(list.key, policy_entry(list, origin));
    const auto split = split_record_name(record_name(list.key, "1"));
    ASSERT_TRUE(split) << list.key;
    EXPECT_EQ(split->first, list.key);
  }
  EXPECT_EQ(written, expected);
}

TEST(SetupContents, RecordNamesSplitAtTheLastBackslash) {
  const std::string name = record_name("Software\\Policies\\Google\\Chrome\\X", "12");
  EXPECT_EQ(name, "Software\\Policies\\Google\\Chrome\\X\\12");
  const auto split = split_record_name(name);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "Software\\Policies\\Google\\Chrome\\X");
  EXPECT_EQ(split->second, "12");
  // A name with no backslash, an empty key before it or an empty value name after it cannot be
  // split.
  EXPECT_FALSE(split_record_name("12"));
  EXPECT_FALSE(split_record_name("\\12"));
  EXPECT_FALSE(split_record_name("Key\\"));
}

}  // namespace
}  // namespace setup
