/*
 * Checks the UTF-8, WTF-8, Latin-1 and log-text helpers against tables of byte sequences and
 * against exhaustive sweeps. Each table row of the first test checks both decoders: lenient
 * decoding must give the listed code points, and strict decoding must succeed exactly when that
 * list holds no replacement character. The lead-byte table LEAD_RANGES drives two sweeps, one over
 * every lead and second byte and one over every later byte and every truncated prefix. Round trips
 * pair encode_utf8 with decode_utf8_strict over every scalar value, and the WTF-8 cases walk a
 * Text forwards and backwards.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/code_points.h"

namespace common {
namespace {

using test_support::code_points;
using test_support::decode_utf8_strict;
using test_support::wtf8;

// A short name so expected strings can list replacement characters compactly; the first test also
// searches for it to tell well-formed rows from ill-formed ones.
constexpr char32_t R = REPLACEMENT_CHARACTER;

// Lets bytes 0x80..0xFF be written as plain ints without string escapes; each int is narrowed to
// char, so only 0..0xFF are meaningful, and an empty list gives an empty string.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (const int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Maximal subparts (Unicode section 3.9): each becomes exactly one U+FFFD.
TEST(Utf8Lenient, ReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string input;
    std::u32string expected;
  };
  // Each ill-formed row expects one replacement character per maximal subpart: 'truncated then
  // valid' E0 A0 C3 A9 gives R for the unfinished E0 A0 and then U+00E9 from C3 A9, while
  // 'overlong E0 80' gives three, because 80 may not follow E0 and so each byte stands alone.
  const Case cases[] = {
      {"empty", "", U""},
      {"ascii and NUL", bytes({'a', 0, 0x7F}), std::u32string{U'a', 0, 0x7F}},
      {"two-byte", bytes({0xC3, 0xA9}), U"\u00E9"},
      {"three-byte", bytes({0xE2, 0x80, 0x94}), U"\u2014"},
      {"four-byte", bytes({0xF0, 0x9F, 0x98, 0x80}), U"\U0001F600"},
      {"BOM is an ordinary character", bytes({0xEF, 0xBB, 0xBF}), U"\uFEFF"},
      {"lowest three-byte", bytes({0xE0, 0xA0, 0x80}), U"\u0800"},
      {"last before surrogates", bytes({0xED, 0x9F, 0xBF}), U"\uD7FF"},
      {"first after surrogates", bytes({0xEE, 0x80, 0x80}), U"\uE000"},
      {"lowest four-byte", bytes({0xF0, 0x90, 0x80, 0x80}), U"\U00010000"},
      {"highest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), U"\U0010FFFF"},
      {"overlong C0", bytes({0xC0, 0xAF}), std::u32string{R, R}},
      {"overlong C1", bytes({0xC1, 0xBF}), std::u32string{R, R}},
      {"overlong E0 80", bytes({0xE0, 0x80, 0x80}), std::u32string{R, R, R}},
      {"overlong E0 9F", bytes({0xE0, 0x9F, 0xBF}), std::u32string{R, R, R}},
      {"overlong F0 80", bytes({0xF0, 0x80, 0x80, 0x80}), std::u32string{R, R, R, R}},
      {"overlong F0 8F", bytes({0xF0, 0x8F, 0xBF, 0xBF}), std::u32string{R, R, R, R}},
      {"surrogate D800", bytes({0xED, 0xA0, 0x80}), std::u32string{R, R, R}},
      {"surrogate DFFF", bytes({0xED, 0xBF, 0xBF}), std::u32string{R, R, R}},
      {"beyond U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), std::u32string{R, R, R, R}},
      {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), std::u32string{R, R, R, R}},
      {"FF", bytes({0xFF}), std::u32string{R}},
      {"six-byte form", bytes({0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}),
       std::u32string{R, R, R, R, R, R}},
      {"stray continuation", bytes({0x80}), std::u32string{R}},
      {"two stray continuations", bytes({0xBF, 0x80}), std::u32string{R, R}},
      {"truncated two-byte at end", bytes({0xC2}), std::u32string{R}},
      {"truncated two-byte then ascii", bytes({0xC2, 'A'}), std::u32string{R, U'A'}},
      {"truncated three-byte", bytes({0xE2, 0x82}), std::u32string{R}},
      {"truncated three-byte then ascii", bytes({0xE2, 0x82, 'A'}), std::u32string{R, U'A'}},
      {"truncated four-byte", bytes({0xF0, 0x9F, 0x98}), std::u32string{R}},
      {"truncated four-byte then ascii", bytes({0xF0, 0x9F, 0x98, 'A'}), std::u32string{R, U'A'}},
      {"truncated then valid", bytes({0xE0, 0xA0, 0xC3, 0xA9}), std::u32string{R, 0xE9}},
      // Unicode Table 3-8.
      {"table 3-8",
       bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
       std::u32string{U'a', R, R, R, U'b', R, U'c', R, R, U'd'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_points(decode_utf8_lenient(c.input)), c.expected);
    // Infers well-formedness from the absence of U+FFFD in the expected output, which holds only
    // while no valid row encodes U+FFFD itself.
    const bool well_formed = c.expected.find(R) == std::u32string::npos;
    EXPECT_EQ(decode_utf8_strict(c.input).has_value(), well_formed);
  }
}

// RFC 3629 section 4: the well-formed sequences by lead byte and the range
// allowed for the second byte; every further byte is 80..BF.
struct LeadRange {
  // lead_lo..lead_hi is an inclusive lead-byte range, second_lo..second_hi the inclusive range
  // allowed for the byte after it, and length the full sequence length in bytes.
  int lead_lo, lead_hi, second_lo, second_hi, length;
};
// Leads 80..C1 and F5..FF have no entry, so range_of returns nullptr for them; E0, ED, F0 and F4
// get rows of their own because their narrower second-byte ranges shut out overlongs, surrogates
// and values above U+10FFFF.
constexpr LeadRange LEAD_RANGES[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Linear search; the rows do not overlap, so the first match is the only one.
const LeadRange* range_of(int lead) {
  for (const LeadRange& r : LEAD_RANGES) {
    if (lead >= r.lead_lo && lead <= r.lead_hi) return &r;
  }
  return nullptr;
}

TEST(Utf8Strict, WalksEveryLeadAndSecondByte) {
  for (int lead = 0; lead < 0x100; ++lead) {
    SCOPED_TRACE(lead);
    const LeadRange* range = range_of(lead);
    // ASCII bytes decode strictly to themselves; no row covers them, so they are handled before
    // the nullptr check.
    if (lead < 0x80) {
      EXPECT_EQ(decode_utf8_strict(bytes({lead})), bytes({lead}));
      continue;
    }
    if (range == nullptr) {
      // Even followed by continuation bytes, a lead with no row must fail strictly and open with a
      // replacement character when decoded leniently.
      EXPECT_FALSE(decode_utf8_strict(bytes({lead, 0x80, 0x80, 0x80})));
      EXPECT_EQ(code_points(decode_utf8_lenient(bytes({lead})))[0], R);
      continue;
    }
    for (int second = 0; second < 0x100; ++second) {
      SCOPED_TRACE(second);
      std::string seq = bytes({lead, second});
      // Pads with 80 continuation bytes up to the sequence length: lead E0 with second A0 gives E0
      // A0 80, which is U+0800; for a two-byte lead nothing is appended.
      seq.append(static_cast<std::size_t>(range->length - 2), '\x80');
      const bool ok = second >= range->second_lo && second <= range->second_hi;
      const auto strict = decode_utf8_strict(seq);
      ASSERT_EQ(strict.has_value(), ok);
      const std::u32string lenient = code_points(decode_utf8_lenient(seq));
      if (ok) {
        // A valid sequence must decode the same both ways, yield exactly one code point, and
        // re-encode to the same bytes.
        ASSERT_EQ(decode_utf8_lenient(seq), *strict);
        ASSERT_EQ(lenient.size(), 1u);
        ASSERT_EQ(encode_utf8(*strict), seq);
      } else {
        // The lead alone is the maximal subpart; the second byte starts anew.
        ASSERT_EQ(lenient[0], R);
        // Compares the rest with a decode that starts at the second byte, so that byte is judged
        // as if the sequence began there, whether it is ASCII, a continuation or another lead.
        ASSERT_EQ(lenient.substr(1), code_points(decode_utf8_lenient(seq.substr(1))));
      }
    }
  }
}

TEST(Utf8Strict, WalksEveryLaterByteAndPrefix) {
  for (const LeadRange& range : LEAD_RANGES) {
    const auto len = static_cast<std::size_t>(range.length);
    // Starts from each row's smallest valid sequence: the lowest lead, the lowest allowed second
    // byte, then 80s.
    std::string valid = bytes({range.lead_lo, range.second_lo});
    valid.append(len - 2, '\x80');
    SCOPED_TRACE(range.lead_lo);
    // Only positions from index 2 onward are varied, since the previous test covered the second
    // byte; a later byte is valid exactly within 80..BF.
    for (std::size_t at = 2; at < len; ++at) {
      for (int b = 0; b < 0x100; ++b) {
        std::string seq = valid;
        seq[at] = static_cast<char>(b);
        ASSERT_EQ(decode_utf8_strict(seq).has_value(), b >= 0x80 && b <= 0xBF) << at << " " << b;
      }
    }
    // Every proper prefix, from the lead alone to one byte short, is a single maximal subpart, so
    // strict decoding fails and lenient decoding yields exactly one replacement character.
    for (std::size_t cut = 1; cut < len; ++cut) {
      EXPECT_FALSE(decode_utf8_strict(valid.substr(0, cut)));
      EXPECT_EQ(code_points(decode_utf8_lenient(valid.substr(0, cut))), std::u32string{R});
    }
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Jumps over the surrogate block D800..DFFF; the loop still ends after 10FFFF, because
    // char32_t can hold 0x110000 and the bound check then fails.
    if (c == 0xD800) c = 0xE000;
    // For a scalar value, wtf8 gives the same bytes as UTF-8, so the strict decode of its encoding
    // must reproduce it byte for byte.
    const Text one = wtf8(std::u32string(1, c));
    const auto back = decode_utf8_strict(encode_utf8(one));
    ASSERT_TRUE(back.has_value()) << static_cast<std::uint32_t>(c);
    ASSERT_EQ(*back, one);
    ASSERT_EQ(code_points(*back), std::u32string(1, c));
  }
}

TEST(Utf8, EncodeWritesQuestionMarkForSurrogates) {
  // Each encoded surrogate becomes a single '?', so four code points give four bytes.
  EXPECT_EQ(encode_utf8(wtf8({U'a', 0xD800, U'b', 0xDFFF})), "a?b?");
  EXPECT_EQ(encode_utf8(wtf8({0xD83D, 0xDE00})), "??");  // a pair in a Text is two surrogates
  // Code points other than surrogates pass through as their UTF-8 bytes.
  EXPECT_EQ(encode_utf8("\u00E9\u2014\U0001F600"),
            bytes({0xC3, 0xA9, 0xE2, 0x80, 0x94, 0xF0, 0x9F, 0x98, 0x80}));
}

// WTF-8: an encoded surrogate is one code point when walking a Text, in
// either direction, and the only thing that encoding for the wire rewrites.
TEST(Wtf8, SurrogatesAreCodePointsOfTheText) {
  struct Case {
    const char* name;
    std::u32string code_points;
    std::string bytes;
    bool has_surrogate;
  };
  // Each row gives one text both as code points and as WTF-8 bytes; a surrogate takes the
  // three-byte ED form, as D800 does in ED A0 80, while ED 9F BF is U+D7FF and not a surrogate.
  const Case cases[] = {
      {"none", U"a\u00E9\U0001F600", bytes({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), false},
      {"lone high", {0xD800}, bytes({0xED, 0xA0, 0x80}), true},
      {"lone low", {0xDFFF}, bytes({0xED, 0xBF, 0xBF}), true},
      {"ED below the surrogates", {0xD7FF, U'x'}, bytes({0xED, 0x9F, 0xBF, 'x'}), false},
      {"between others",
       {U'a', 0xDC00, 0x2014},
       bytes({'a', 0xED, 0xB0, 0x80, 0xE2, 0x80, 0x94}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wtf8(c.code_points), c.bytes);
    EXPECT_EQ(code_points(c.bytes), c.code_points);
    std::u32string backwards;
    // The loop has no decrement of its own, so it depends on previous_code_point moving end back
    // over one code point; inserting each result at the front rebuilds the forward order.
    for (std::size_t end = c.bytes.size(); end > 0;) {
      backwards.insert(backwards.begin(), previous_code_point(c.bytes, end));
    }
    EXPECT_EQ(backwards, c.code_points);
    EXPECT_EQ(has_surrogate(c.bytes), c.has_surrogate);
    // Only in text read from UTF-8 is an encoded surrogate ill-formed.
    EXPECT_EQ(is_well_formed_utf8(c.bytes), !c.has_surrogate);
  }
}

TEST(Latin1, EachByteIsOneCodePoint) {
  // Each byte maps to the code point of the same value, so 0x80..0xFF become two-byte sequences in
  // the Text, while ASCII text comes through unchanged.
  EXPECT_EQ(code_points(latin1_to_text(bytes({'A', 0x00, 0x80, 0xE9, 0xFF}))),
            (std::u32string{U'A', 0, 0x80, 0xE9, 0xFF}));
  EXPECT_EQ(latin1_to_text("port"), "port");
}

// The service log's last pass over a whole line: the system's own text
// (localised) becomes ASCII, and a record the log escaper wrote is left
// exactly as it is.
TEST(AsciiOnly, SystemTextBecomesAsciiAndEscapedRecordsStay) {
  // Escapes each non-ASCII byte separately as lowercase \xNN, so the two bytes of the umlaut
  // become two escapes.
  EXPECT_EQ(common::ascii_only("Zugriff verweigert: Ger\xC3\xA4t"),
            "Zugriff verweigert: Ger\\xc3\\xa4t");
  // CR, LF and DEL are escaped too, as control bytes.
  EXPECT_EQ(common::ascii_only("a\r\nb\x7f"), "a\\x0d\\x0ab\\x7f");
  const std::string record =
      common::log_escaped("ip\\x0a \xE2\x80\xA8") + " " + common::log_escaped("caf\xC3\xA9");
  // log_escaped output must already be ASCII, even when its input held a literal backslash-x
  // sequence and non-ASCII bytes, so ascii_only leaves it unchanged.
  EXPECT_EQ(common::ascii_only(record), record);
}

// An event's insert: the log's ASCII, a '%' that Event Viewer could read as
// a parameter reference escaped, and a bound that never splits an escape.
TEST(EventInsert, AsciiWithPercentEscapedAndBounded) {
  // The cases are built relative to this bound, so they hold whatever its value.
  const std::size_t max = MAX_EVENT_INSERT_BYTES;
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const std::string fits(max, 'a');
  // A cut result is max-3 bytes plus '...'; in 'an escape at the cut stays whole', the \x01 escape
  // would need four bytes where only two remain before the ellipsis, so it is dropped whole and
  // the result is max-2 bytes long.
  const std::vector<Case> cases = {
      {"the log's record stays", log_escaped("https://a.example\r\n"),
       "https://a.example\\x0d\\x0a"},
      {"system text becomes ASCII", "Ger\xC3\xA4t\r\n", "Ger\\xc3\\xa4t\\x0d\\x0a"},
      {"a percent is escaped", "%%1 and %2", "\\x25\\x251 and \\x252"},
      {"exactly the bound", fits, fits},
      {"one past the bound", fits + "b", std::string(max - 3, 'a') + "..."},
      {"an escape at the cut stays whole",
       std::string(max - 5, 'a') + "\x01" + std::string(10, 'z'),
       std::string(max - 5, 'a') + "..."},
      {"percents past the bound", std::string(max, '%'),
       [&] {
         std::string cut;
         while (cut.size() + 4 <= max - 3) cut += "\\x25";
         return cut + "...";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string insert = event_insert(c.input);
    EXPECT_EQ(insert, c.expected);
    // Every result, cut or not, stays within the bound.
    EXPECT_LE(insert.size(), max);
  }
}

}  // namespace
}  // namespace common
