/*
 * Tests the value helpers: white-space classification, trimming, the absent test on parsed JSON,
 * decimal digits across scripts, and reading integers and text. Most tests parse JSON through the
 * local json helper and run a table of cases, where a nullptr expectation means ValueError must be
 * thrown, and separate message tests pin the error wording. The white-space test sweeps every code
 * point, so the listed set is exact. The integer tables show that text accepts only integer
 * syntax, while JSON numbers, booleans and strings each convert by their own rules.
 */
#include "common/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/code_points.h"

namespace common {
namespace {

using test_support::wtf8;

// Lets tables be written as JSON text; each call parses anew.
Value json(std::string_view utf8) { return parse_json(utf8); }

TEST(WhiteSpace, ExactlyTheListedCharacters) {
  // The complete expected set: the sweep below rejects every code point missing from this string.
  const std::u32string listed =
      U"\t\n\v\f\r\u001C\u001D\u001E\u001F \u0085\u00A0\u1680"
      U"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
      "\u2028\u2029\u202F\u205F\u3000";
  for (char32_t c = 0; c < 0x110000; ++c) {
    ASSERT_EQ(is_white_space(c), listed.find(c) != std::u32string::npos)
        << static_cast<unsigned>(c);
  }
}

TEST(Trim, StripsBothEndsOnly) {
  struct Case {
    Text input;
    Text expected;
  };
  // U+200B and U+FEFF are outside the white-space set, so they survive trimming; U+001C..U+001F
  // and U+0085 are inside it and are stripped.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  10.0.0.5\t", "10.0.0.5"},
      {"\u3000a b\u00A0", "a b"},
      {"\u001Cx\u001F", "x"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // not white space
      {"\u0085\u2028\u2029\u202F\u205F\u1680x", "x"},
  };
  for (const Case& c : cases) {
    // Traces the input as JSON so control and non-ASCII characters show escaped in failure output.
    SCOPED_TRACE(write_json(Value::string(c.input)));
    EXPECT_EQ(trim(c.input), c.expected);
    // is_blank must be true exactly when trimming leaves nothing.
    EXPECT_EQ(is_blank(c.input), c.expected.empty());
  }
}

TEST(Absent, ZeroAndEmptyValuesAreAbsent) {
  struct Case {
    const char* json;
    bool absent;
  };
  // Absent covers null, false, numeric zero in any spelling and an empty string, array or object;
  // 1e-400 is expected to count as zero too, while NaN, infinity, a string of spaces and
  // containers holding absent values are present.
  const Case cases[] = {
      {"null", true},   {"false", true},     {"0", true},
      {"-0", true},     {"0.0", true},       {"-0.0", true},
      {"0e5", true},    {"\"\"", true},      {"[]", true},
      {"{}", true},     {"true", false},     {"1", false},
      {"-1", false},    {"1e-400", true},    {"0.5", false},
      {"NaN", false},   {"Infinity", false}, {"\" \"", false},
      {"\"0\"", false}, {"[0]", false},      {"{\"a\": null}", false},
      {"[[]]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Value v = json(c.json);
    EXPECT_EQ(is_absent(&v), c.absent);
  }
  // A missing key ('ip') and a key holding zero ('port') read alike as absent.
  EXPECT_TRUE(is_absent(nullptr));
  const Value payload = json(R"({"port": 0})");
  EXPECT_TRUE(is_absent(payload.find("port")));
  EXPECT_TRUE(is_absent(payload.find("ip")));
}

TEST(DecimalDigits, EveryScript) {
  struct Case {
    char32_t c;
    int value;
  };
  // Only decimal-digit characters give a value; 0x1D7CE..0x1D7FF holds several digit runs, so
  // 0x1D7D8 starts again at 0, and the row for 0 is NUL, not the digit.
  const Case cases[] = {
      {U'0', 0},      {U'9', 9},    {U'/', -1},   {U':', -1},   {U'a', -1},   {0x0660, 0},
      {0x0669, 9},    {0x066A, -1}, {0x06F4, 4},  {0x0966, 0},  {0xFF10, 0},  {0xFF19, 9},
      {0xFF1A, -1},   {0x1D7CE, 0}, {0x1D7D7, 9}, {0x1D7D8, 0}, {0x1D7FF, 9}, {0x1D800, -1},
      {0x1FBF9, 9},   {0x11F59, 9}, {0x00B2, -1},  // superscript two is No, not Nd
      {0x2460, -1},                                // circled digit one
      {0x3007, -1},                                // ideographic zero is Nl
      {0x10FFFF, -1}, {0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(decimal_digit_value(c.c), c.value);
  }
}

TEST(ReadIntegerText, Table) {
  struct Case {
    Text input;
    const char* expected;  // nullptr: ValueError
  };
  // Accepted: surrounding white space, one sign, leading zeros, single underscores between digits,
  // and digits from any script, even mixed; the result has arbitrary precision, as
  // 18446744073709551617 shows. Rejected: empty text, a lone sign, decimals, hex, exponents,
  // underscores at the edges or doubled, inner spaces and characters that are not digits.
  const Case cases[] = {
      {"9000", "9000"},
      {" 9000 ", "9000"},
      {"+9000", "9000"},
      {"-9000", "-9000"},
      {"0009000", "9000"},
      {"9_000", "9000"},
      {"1_000_000", "1000000"},
      {"-0", "0"},
      {"\t\n 8787 \r\u3000", "8787"},
      {"\u0669\u0661\u0660\u0660", "9100"},  // Arabic-Indic
      {"\uFF19\uFF11\uFF10\uFF10", "9100"},  // full-width
      {"9\u0661\uFF10\u0966", "9100"},       // scripts mixed
      {"\u0669_\u0661", "91"},
      {"-\U0001D7D7", "-9"},
      {"18446744073709551617", "18446744073709551617"},
      {"", nullptr},
      {" ", nullptr},
      {"+", nullptr},
      {"-", nullptr},
      {"8787.0", nullptr},
      {"0x10", nullptr},
      {"1e3", nullptr},
      {"abc", nullptr},
      {"_1", nullptr},
      {"1_", nullptr},
      {"1__0", nullptr},
      {"-_1", nullptr},
      {"+-1", nullptr},
      {"--1", nullptr},
      {"- 1", nullptr},
      {"1 2", nullptr},
      {"\u00B2", nullptr},
      {"\u200B1", nullptr},  // zero-width space is not white space
      {"1\uFEFF", nullptr},
      // A separator U+001C..U+001F among the stripped white space fails.
      {"\u001C1", nullptr},
      {"1\u001D", nullptr},
      {" \u001E 1", nullptr},
      {"1 \u001F ", nullptr},
      {"1\u001C2", nullptr},
      {"\u000B1\u000C", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(write_json(Value::string(c.input)));
    if (c.expected == nullptr) {
      EXPECT_THROW((void)read_integer(c.input), ValueError);
    } else {
      EXPECT_EQ(read_integer(c.input).to_string(), c.expected);
    }
  }
}

TEST(ReadIntegerText, DigitLimit) {
  // Exactly 4300 digits are accepted, whether signed or padded with white space.
  const Text max(4300, '9');
  EXPECT_EQ(read_integer(max).to_string(), std::string(4300, '9'));
  EXPECT_EQ(read_integer("-" + max).to_string(), "-" + std::string(4300, '9'));
  EXPECT_EQ(read_integer(" " + max + " ").to_string(), std::string(4300, '9'));
  // One digit more fails.
  EXPECT_THROW((void)read_integer(max + "9"), ValueError);
  EXPECT_THROW((void)read_integer("0" + max), ValueError);  // leading zeros count
  Text with_underscores = max;
  // The underscore goes after the first digit, and the text still has 4300 digits, so underscores
  // do not count toward the limit.
  with_underscores.insert(1, 1, '_');
  EXPECT_EQ(read_integer(with_underscores).to_string(), std::string(4300, '9'));
}

TEST(ReadIntegerText, MessagesNameTheValue) {
  // Returns the ValueError message, or an empty string if nothing was thrown, so a missing throw
  // shows up as a mismatch.
  const auto message = [](const Text& text) {
    try {
      (void)read_integer(text);
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message("abc"), "not an integer: 'abc'");
  EXPECT_EQ(message(""), "not an integer: ''");
  EXPECT_EQ(message("8787.0"), "not an integer: '8787.0'");
  EXPECT_EQ(message("\u001C1"), "not an integer: '\\x1c1'");
  EXPECT_EQ(message("x\u2014'"), "not an integer: 'x\\u2014\\''");
  // Text longer than 40 characters shows its first 40, then '...' inside the quotes.
  EXPECT_EQ(message(Text(50, 'x')), "not an integer: '" + std::string(40, 'x') + "...'");
  // Past the digit limit, the message names the count instead of quoting the value.
  EXPECT_EQ(message(Text(4301, '1')),
            "integer text of 4301 digits exceeds the limit of 4300 digits");
}

TEST(ReadIntegerValue, Table) {
  struct Case {
    const char* json;
    const char* expected;  // nullptr: ValueError
  };
  // Numbers are truncated toward zero, so -9100.9 gives -9100 and -0.5 gives 0; 1e300 converts its
  // exact double value, hence the digits after the leading 1; booleans give 1 and 0; strings
  // follow the text rules, so "1e3" fails while the number 1e3 succeeds; NaN, the infinities,
  // 1e400, null and containers fail.
  const Case cases[] = {
      {"9100", "9100"},
      {"-1", "-1"},
      {"70000", "70000"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"9100.9", "9100"},
      {"-9100.9", "-9100"},
      {"-0.5", "0"},
      {"1e3", "1000"},
      {"1e300",
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371"
       "3750804478640437044438328838781769425232353604305756447921847867069828483872009265758037"
       "3783023379478809005936895323497079994508111903896764088007465274278014249457925878882005"
       "6842838115669472196386865459400540160"},
      {"true", "1"},
      {"false", "0"},
      {"\"9101\"", "9101"},
      {"\" 9101 \"", "9101"},
      {"\"0\"", "0"},
      {"\"abc\"", nullptr},
      {"\"1e3\"", nullptr},
      {"NaN", nullptr},
      {"Infinity", nullptr},
      {"-Infinity", nullptr},
      {"1e400", nullptr},
      {"null", nullptr},
      {"[]", nullptr},
      {"[9100]", nullptr},
      {"{\"port\": 1}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Value v = json(c.json);
    if (c.expected == nullptr) {
      EXPECT_THROW((void)read_integer(v), ValueError);
    } else {
      EXPECT_EQ(read_integer(v).to_string(), c.expected);
    }
  }
}

TEST(ReadIntegerValue, Messages) {
  const auto message = [](const char* text) {
    try {
      (void)read_integer(json(text));
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // NaN and the infinities get their own messages, and -Infinity shows no sign.
  EXPECT_EQ(message("NaN"), "cannot convert NaN to an integer");
  EXPECT_EQ(message("-Infinity"), "cannot convert infinity to an integer");
  // Other values are quoted in their JSON form, with a space after each comma, and a string by its
  // content alone.
  EXPECT_EQ(message("null"), "not an integer: 'null'");
  EXPECT_EQ(message("[1,2]"), "not an integer: '[1, 2]'");
  EXPECT_EQ(message("\"x\""), "not an integer: 'x'");
}

TEST(ReadText, StringsIntegersAndWireForms) {
  struct Case {
    const char* json;
    Text expected;
  };
  // Strings come back untrimmed and may hold a lone surrogate in WTF-8 form; other values become
  // text: integers exactly, 1e3 as 1000.0, and containers as JSON with spaces added and non-ASCII
  // escaped.
  const Case cases[] = {
      {"\" 10.0.0.5 \"", " 10.0.0.5 "},
      {"\"\\ud800\\u2014\"", wtf8({0xD800, 0x2014})},
      {"42", "42"},
      {"-7", "-7"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1.5", "1.5"},
      {"1e3", "1000.0"},
      {"true", "true"},
      {"NaN", "NaN"},
      {"[1,2]", "[1, 2]"},
      {"{\"a\":\"\u00e9\"}", "{\"a\": \"\\u00e9\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_text(json(c.json)), c.expected);
  }
}

}  // namespace
}  // namespace common
