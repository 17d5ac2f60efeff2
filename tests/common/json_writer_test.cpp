/*
 * Pins the exact text write_json produces for each kind of value, then checks that the output is
 * printable ASCII and that reading and writing again reaches a fixed point. Each case pairs a
 * built Value with its expected bytes, so any change in spacing, number form or escaping shows as
 * a string mismatch. The expected texts show ", " and ": " as separators, members in insertion
 * order, whole doubles written with ".0", and every code point outside printable ASCII escaped as
 * lower-case hex, with a surrogate pair above U+FFFF.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "support/code_points.h"

namespace common {
namespace {

using test_support::wtf8;

TEST(JsonWriter, ExactWireForm) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Value value;
    std::string expected;
  };
  // Integers and doubles are written differently: Value::integer(0) gives "0" but
  // Value::number(100.0) gives "100.0", so the two kinds stay apart after a round trip. Non-finite
  // doubles become the bare words NaN, Infinity and -Infinity.
  const Case cases[] = {
      {"null", Value(), "null"},
      {"true", Value::boolean(true), "true"},
      {"false", Value::boolean(false), "false"},
      {"zero", Value::integer(0), "0"},
      {"negative", Value::integer(-9100), "-9100"},
      {"huge integer", Value::integer(*BigInt::from_decimal(std::string(400, '9'), true)),
       "-" + std::string(400, '9')},
      {"fraction", Value::number(1.5), "1.5"},
      {"whole double stays a double", Value::number(100.0), "100.0"},
      {"negative zero", Value::number(-0.0), "-0.0"},
      {"shortest form", Value::number(0.1), "0.1"},
      {"exponent", Value::number(1e300), "1e+300"},
      {"small", Value::number(5e-324), "5e-324"},
      {"NaN", Value::number(std::nan("")), "NaN"},
      {"Infinity", Value::number(INF), "Infinity"},
      {"-Infinity", Value::number(-INF), "-Infinity"},
      {"empty array", Value::array({}), "[]"},
      {"empty object", Value::object({}), "{}"},
      {"array", Value::array({Value::integer(1), Value::string("a"), Value()}), "[1, \"a\", null]"},
      {"nested",
       Value::object({{"a", Value::array({Value::object({}), Value::array({Value::integer(2)})})},
                      {"b", Value::object({{"c", Value::boolean(false)}})}}),
       R"({"a": [{}, [2]], "b": {"c": false}})"},
      {"order kept, not sorted",
       Value::object({{"z", Value::integer(1)}, {"a", Value::integer(2)}}), R"({"z": 1, "a": 2})"},
      {"two-character escapes", Value::string("\" \\ \b \f \n \r \t /"),
       R"("\" \\ \b \f \n \r \t /")"},
      {"other controls", Value::string(wtf8({0, 1, 0x1F, 0x7F})), R"("\u0000\u0001\u001f\u007f")"},
      {"printable ASCII as is", Value::string(" ~'<>&"), "\" ~'<>&\""},
      {"non-ASCII, lower-case hex", Value::string("\u00E9\u2014\uFEFF\uABCD"),
       R"("\u00e9\u2014\ufeff\uabcd")"},
      {"above U+FFFF as a pair", Value::string("\U0001F600\U0010FFFF"),
       R"("\ud83d\ude00\udbff\udfff")"},
      {"unpaired surrogates", Value::string(wtf8({0xD800, U'x', 0xDFFF})), R"("\ud800x\udfff")"},
      {"escaped member name", Value::object({{"\u2014\n", Value::integer(1)}}),
       R"({"\u2014\n": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_json(c.value), c.expected);
  }
}

TEST(JsonWriter, HealthPayloadIs107Bytes) {
  const Value payload = Value::object({
      {"ok", Value::boolean(true)},
      {"version", Value::string("1.1.3")},
      {"host", Value::string("127.0.0.1")},
      {"port", Value::integer(8787)},
      {"default_ip", Value::string("")},
      {"default_port", Value::integer(9100)},
  });
  const std::string json = write_json(payload);
  EXPECT_EQ(json, R"({"ok": true, "version": "1.1.3", "host": "127.0.0.1", "port": 8787, )"
                  R"("default_ip": "", "default_port": 9100})");
  // 107 is the byte length of the expected text above, so this also catches any added or dropped
  // separator space.
  EXPECT_EQ(json.size(), 107u);
}

TEST(JsonWriter, OutputIsAlwaysPureAscii) {
  std::u32string every;
  // Covers every code point below U+3000, including all controls and DEL, plus three code points
  // above U+FFFF. Each output byte must lie between 0x20 and 0x7E.
  for (char32_t c = 0; c < 0x3000; ++c) every.push_back(c);
  every += U"\U0001F600\U00010000\U0010FFFF";
  const std::string json = write_json(Value::string(wtf8(every)));
  for (const char ch : json) {
    ASSERT_GE(ch, 0x20);
    ASSERT_LE(ch, 0x7E);
  }
  // Reading the ASCII output back must give the exact original string, so escaping loses nothing.
  EXPECT_EQ(parse_json(json).as_string(), wtf8(every));
}

// Reading, writing and reading again gives the same value; the written form
// is a fixed point.
TEST(JsonWriter, RoundTrip) {
  // The inputs cover stray whitespace, lone surrogate escapes, integers wider than 64 bits and
  // overflowing exponents. For example, 1e400 reads as infinity, is written as Infinity and must
  // read back as the same value.
  const char* texts[] = {
      "null",
      "[true, false, null]",
      "-0",
      "[0.1, 1e-7, 123456789012345680000.0, 2.5e-308, -1.7976931348623157e308]",
      "[1e400, -1e400]",
      "12345678901234567890123456789012345678901234567890",
      R"({"a": {"b": [1, {"c": "d"}]}, "e": []})",
      R"(["\ud800", "\udc00\ud800", "\ud83d\ude00", "\u0000\u001f\u007f\u0080"])",
      R"({"\ud800": "\"\\\/\b\f\n\r\t"})",
      "\"\xE2\x80\x94 \xC3\xA9\"",
      " { \"x\" :\t[ 1 ,2 ] } ",
  };
  // Each text is read, written and read again. The two values must be equal, and writing the
  // second value must give the first written text byte for byte.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Value first = parse_json(text);
    const std::string written = write_json(first);
    const Value second = parse_json(written);
    EXPECT_EQ(second, first);
    EXPECT_EQ(write_json(second), written);
  }
  // NaN never equals itself, so compare its written form.
  EXPECT_EQ(write_json(parse_json(write_json(parse_json("[NaN]")))), "[NaN]");
}

}  // namespace
}  // namespace common
