#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "support/code_points.h"

namespace common {
namespace {

using test_support::wtf8;

Value parse(std::string_view utf8) { return parse_json(utf8); }

// The message of the JsonError that reading `utf8` throws, or "" if none.
std::string error_of(std::string_view utf8) {
  try {
    (void)parse(utf8);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "";
}

Value ints(std::initializer_list<std::int64_t> list) {
  Array items;
  for (const auto i : list) items.push_back(Value::integer(BigInt(i)));
  return Value::array(std::move(items));
}

TEST(JsonReader, ReadsEachKind) {
  struct Case {
    const char* json;
    Value expected;
  };
  const Case cases[] = {
      {"null", Value()},
      {"true", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {"0", Value::integer(0)},
      {"-0", Value::integer(0)},
      {"-12", Value::integer(-12)},
      {"1.5", Value::number(1.5)},
      {"-0.0", Value::number(-0.0)},
      {"1e3", Value::number(1000.0)},
      {"1E+2", Value::number(100.0)},
      {"25e-1", Value::number(2.5)},
      {"\"a\"", Value::string("a")},
      {" \t\r\n[1, 2]\n ", ints({1, 2})},
      {"[]", Value::array({})},
      {"{}", Value::object({})},
      {"{\"ip\": \"10.0.0.5\", \"port\": 9100}",
       Value::object({{"ip", Value::string("10.0.0.5")}, {"port", Value::integer(9100)}})},
      {"[[[]], {\"a\": [null]}]", Value::array({Value::array({Value::array({})}),
                                                Value::object({{"a", Value::array({Value()})}})})},
      {"Infinity", Value::number(std::numeric_limits<double>::infinity())},
      {"-Infinity", Value::number(-std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse(c.json), c.expected);
  }
  const Value nan = parse("[NaN]");
  EXPECT_TRUE(std::isnan(nan.as_array().at(0).as_number()));
  EXPECT_TRUE(std::signbit(parse("-0.0").as_number()));
  EXPECT_FALSE(parse("-0").as_integer().is_negative());
}

TEST(JsonReader, NumbersAreCorrectlyRoundedAndSaturate) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    const char* json;
    double expected;
  };
  const Case cases[] = {
      {"0.1", 0.1},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", INF},  // rounds past the largest double
      {"1e400", INF},
      {"-1e400", -INF},
      {"123123e100000", INF},
      {"0.4e00669999999999999999999999999999999999999999999999", INF},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"123e-10000000", 0.0},
      {"0.00000000000000000000000001e-400", 0.0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // smallest subnormal
      {"1e-320", 1e-320},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"0e99999", 0.0},
      {"9007199254740993.0", 9007199254740992.0},  // ties to even
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Value v = parse(c.json);
    ASSERT_TRUE(v.is(Value::Kind::number));
    EXPECT_EQ(v.as_number(), c.expected);
    EXPECT_EQ(std::signbit(v.as_number()), std::signbit(c.expected));
  }
}

TEST(JsonReader, IntegersAreExactUpTo4300Digits) {
  const std::string digits(4300, '7');
  EXPECT_EQ(parse(digits).as_integer().to_string(), digits);
  EXPECT_EQ(parse("-" + digits).as_integer().to_string(), "-" + digits);
  EXPECT_EQ(parse("[100000000000000000000]").as_array().at(0).as_integer().to_string(),
            "100000000000000000000");
  EXPECT_EQ(error_of("[1, " + digits + "7]"),
            "Exceeds the limit (4300 digits) for integer string conversion: line 1 column 5 "
            "(char 4)");
  EXPECT_NE(error_of("-" + digits + "7"), "");
  // The limit is on integers only: a long fraction is a double.
  EXPECT_EQ(parse(digits + "7.0").as_number(), std::numeric_limits<double>::infinity());
}

TEST(JsonReader, StringsAndEscapes) {
  struct Case {
    const char* json;
    Text expected;
  };
  const Case cases[] = {
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u00e9\u00E9")", "\u00e9\u00e9"},
      {R"("\u0000")", Text(1, '\0')},
      {R"("\ud83d\ude00")", "\U0001F600"},  // a pair joins
      {R"("\uD834\uDD1E")", "\U0001D11E"},
      {R"("\ud800")", wtf8({0xD800})},  // lone high
      {R"("\udc00")", wtf8({0xDC00})},  // lone low
      {R"("\ud800abc")", wtf8({0xD800, U'a', U'b', U'c'})},
      {R"("\udd1e\ud834")", wtf8({0xDD1E, 0xD834})},  // inverted: two lone ones
      {R"("\ud800\ud800\n")", wtf8({0xD800, 0xD800, U'\n'})},
      {R"("\ud888\u1234")", wtf8({0xD888, 0x1234})},
      {"\"\x7F \xC3\xA9 \xE2\x80\x94\"", "\u007F \u00E9 \u2014"},  // raw, no escape needed
      {"\"\xFF\"", wtf8({REPLACEMENT_CHARACTER})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse(c.json).as_string(), c.expected);
  }
}

TEST(JsonReader, ErrorMessagesCarryThePosition) {
  // Positions count code points from 0; lines and columns from 1.
  struct Case {
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"  ", "Expecting value: line 1 column 3 (char 2)"},
      {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"\xEF\xBB\xBF", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {" \xEF\xBB\xBF{}", "Expecting value: line 1 column 2 (char 1)"},
      {"nul", "Expecting value: line 1 column 1 (char 0)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"[-]", "Expecting value: line 1 column 2 (char 1)"},
      {"+1", "Expecting value: line 1 column 1 (char 0)"},
      {".5", "Expecting value: line 1 column 1 (char 0)"},
      {"[", "Expecting value: line 1 column 2 (char 1)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"[1,\n  ]", "Expecting value: line 2 column 3 (char 6)"},
      {"{\"a\":}", "Expecting value: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"[\n1,\n2 3]", "Expecting ',' delimiter: line 3 column 3 (char 7)"},
      {"[01]", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"[1", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"{\"a\":1", "Expecting ',' delimiter: line 1 column 7 (char 6)"},
      {"{\"a\":1 \"b\":2}", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{\"a\"", "Expecting ':' delimiter: line 1 column 5 (char 4)"},
      {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{'a':2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"[1]x", "Extra data: line 1 column 4 (char 3)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"1e", "Extra data: line 1 column 2 (char 1)"},
      {"1e+", "Extra data: line 1 column 2 (char 1)"},
      {"nullx", "Extra data: line 1 column 5 (char 4)"},
      {"{} {}", "Extra data: line 1 column 4 (char 3)"},
      {"1\f", "Extra data: line 1 column 2 (char 1)"},  // form feed is not JSON white space
      {"1\xC2\xA0", "Extra data: line 1 column 2 (char 1)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[\"\\", "Unterminated string starting at: line 1 column 2 (char 1)"},
      {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\t\"", "Invalid control character at: line 1 column 2 (char 1)"},
      {std::string("\"\0\"", 3), "Invalid control character at: line 1 column 2 (char 1)"},
      {"\"\x1F\"", "Invalid control character at: line 1 column 2 (char 1)"},
      {"\"a\\x\"", "Invalid \\escape: line 1 column 3 (char 2)"},
      {"\"\\U0041\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\u1234", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud800\\u12\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      // Offsets count code points, not bytes: é is two bytes, one character.
      {"[\"\xC3\xA9\" 1]", "Expecting ',' delimiter: line 1 column 6 (char 5)"},
      {"[\"\U0001F600\", x]", "Expecting value: line 1 column 7 (char 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(c.json), c.message);
  }
}

TEST(JsonReader, LastRepeatedMemberWins) {
  const Value v = parse(R"({"port": 1, "ip": "a", "port": 2, "port": 3})");
  const Object& members = v.as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "port");  // keeps its first place
  EXPECT_EQ(members[0].second, Value::integer(3));
  EXPECT_EQ(members[1].first, "ip");
  ASSERT_NE(v.find("port"), nullptr);
  EXPECT_EQ(*v.find("port"), Value::integer(3));
  EXPECT_EQ(v.find("zpl"), nullptr);
  EXPECT_EQ(Value::integer(1).find("port"), nullptr);

  // Beyond the linear search: many members, each name repeated.
  std::ostringstream json;
  json << "{";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i)
      json << (round + i > 0 ? ", " : "") << "\"k" << i << "\": " << round * 1000 + i;
  }
  json << "}";
  const Value big = parse(json.str());
  ASSERT_EQ(big.as_object().size(), 100u);
  for (int i = 0; i < 100; ++i) {
    Text name = std::to_string(i);
    name.insert(name.begin(), 'k');
    EXPECT_EQ(big.as_object()[static_cast<std::size_t>(i)].first, name);
    EXPECT_EQ(*big.find(name), Value::integer(1000 + i));
  }
  // Escaped and raw spellings of one name are the same name.
  EXPECT_EQ(parse(R"({"a": 1, "\u0061": 2})").as_object().size(), 1u);
}

// Where a repeat is refused: at any depth, on both sides of the linear
// search, escaped spellings included; different names in different objects
// are no repeat.
TEST(JsonReader, RepeatedMemberRefusedWhereAsked) {
  std::ostringstream big;
  big << "{";
  for (int i = 0; i < 40; ++i) big << "\"k" << i << "\": " << i << ", ";
  big << "\"k39\": 0}";
  struct Case {
    std::string json;
    const char* message;  // "" when it reads
  };
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", ""},
      {R"([{"a": 1}, {"a": 2}])", ""},
      {R"({"a": {"a": 1}})", ""},
      {R"({"a": 1, "a": 1})", R"(Repeated member name "a": line 1 column 10 (char 9))"},
      {R"({"a": 1, "\u0061": 2})", R"(Repeated member name "a": line 1 column 10 (char 9))"},
      {R"([{"x": [{"b": 1, "b": 2}]}])", R"(Repeated member name "b": line 1 column 18 (char 17))"},
      {big.str(), R"(Repeated member name "k39": line 1 column 422 (char 421))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string message;
    try {
      (void)parse_json(c.json, RepeatedNames::refused);
    } catch (const JsonRepeatedName& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_NO_THROW((void)parse(c.json));  // the default keeps the last value
  }
}

TEST(JsonReader, NestingUpToTheLimit) {
  const std::size_t depth = JSON_MAX_DEPTH;
  const Value deepest = parse(std::string(depth, '[') + std::string(depth, ']'));
  const Value* v = &deepest;
  std::size_t levels = 1;
  while (!v->as_array().empty()) {
    v = &v->as_array()[0];
    ++levels;
  }
  EXPECT_EQ(levels, depth);

  const std::string too_deep = std::string(depth + 1, '[') + std::string(depth + 1, ']');
  EXPECT_EQ(error_of(too_deep), "Nesting too deep: line 1 column 1001 (char 1000)");
  std::string objects;
  for (std::size_t i = 0; i <= depth; ++i) objects += "{\"a\": ";
  EXPECT_NE(error_of(objects + "1"), "");
}

TEST(Value, AccessorsCheckTheKind) {
  const Value v = Value::integer(5);
  EXPECT_EQ(v.kind(), Value::Kind::integer);
  EXPECT_THROW((void)v.as_string(), std::bad_variant_access);
  EXPECT_THROW((void)Value().as_bool(), std::bad_variant_access);
  EXPECT_NE(Value::integer(1), Value::number(1.0));  // kinds differ
  EXPECT_NE(Value::number(std::nan("")), Value::number(std::nan("")));
  EXPECT_NE(ints({1, 2}), ints({1, 2, 3}));
  EXPECT_NE(Value::object({{"a", Value()}}), Value::object({{"b", Value()}}));
}

}  // namespace
}  // namespace common
