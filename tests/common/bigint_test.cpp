#include "common/bigint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace common {
namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

BigInt big(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  return *BigInt::from_decimal(negative ? text.substr(1) : text, negative);
}

TEST(BigInt, FromDecimal) {
  struct Case {
    std::string digits;
    bool negative;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"0", false, "0"},      {"0", true, "0"},  // -0 is zero
      {"000", true, "0"},     {"0009000", false, "9000"}, {"9100", true, "-9100"},
      {"", false, nullptr},   {"12a", false, nullptr},    {"-1", false, nullptr},
      {"+1", false, nullptr}, {" 1", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    const auto value = BigInt::from_decimal(c.digits, c.negative);
    if (c.expected == nullptr) {
      EXPECT_FALSE(value);
    } else {
      ASSERT_TRUE(value);
      EXPECT_EQ(value->to_string(), c.expected);
    }
  }
  EXPECT_FALSE(big("-0").is_negative());
  EXPECT_EQ(big("-0"), BigInt());
  const std::string long_digits(5000, '7');
  EXPECT_EQ(big(long_digits).to_string(), long_digits);
}

TEST(BigInt, FromInt64Extremes) {
  EXPECT_EQ(BigInt(I64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(BigInt(I64_MAX).to_string(), "9223372036854775807");
  EXPECT_EQ(BigInt(0).to_string(), "0");
  EXPECT_TRUE(BigInt(0).is_zero());
}

TEST(BigInt, FromDoubleTruncated) {
  // Expected digits from Python: int(d).
  struct Case {
    double d;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "0"},
      {-0.5, "0"},
      {9100.9, "9100"},
      {-9100.9, "-9100"},
      {1e3, "1000"},
      {4503599627370495.5, "4503599627370495"},
      {9007199254740993.0, "9007199254740992"},  // the double nearest
      {9223372036854775808.0, "9223372036854775808"},
      {1e300,
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371"
       "3750804478640437044438328838781769425232353604305756447921847867069828483872009265758037"
       "3783023379478809005936895323497079994508111903896764088007465274278014249457925878882005"
       "6842838115669472196386865459400540160"},
      {-1.7976931348623157e308,
       "-179769313486231570814527423731704356798070567525844996598917476803157260780028538760589"
       "5586327668781715404589535143824642343213268894641827684675467035375169860499105765512820"
       "7624549009038932894407586850845513394230458323690322294816580855933212334827479782620414"
       "4723168738177180919299881250404026184124858368"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const BigInt value = BigInt::from_double_truncated(c.d);
    EXPECT_EQ(value.to_string(), c.expected);
    EXPECT_EQ(value, big(c.expected));
  }
  EXPECT_EQ(BigInt::from_double_truncated(1e300).to_string().size(), 301u);
}

TEST(BigInt, OrdersBySignThenMagnitude) {
  // Ascending; every pair is checked both ways.
  const std::string ascending[] = {
      "-" + std::string(400, '9'),
      "-100000000000000000000",
      "-9223372036854775809",
      "-9223372036854775808",
      "-10",
      "-9",
      "0",
      "9",
      "10",
      "9223372036854775807",
      "9223372036854775808",
      "100000000000000000000",
      std::string(400, '9'),
  };
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      EXPECT_EQ(big(ascending[i]) <=> big(ascending[j]), i <=> j);
      EXPECT_EQ(big(ascending[i]) == big(ascending[j]), i == j);
    }
  }
}

TEST(BigInt, InRangeAndToInt64WithoutOverflow) {
  struct Case {
    std::string value;
    bool in_port_range;  // 1..65535
    bool fits_int64;
  };
  const Case cases[] = {
      {"0", false, true},
      {"1", true, true},
      {"65535", true, true},
      {"65536", false, true},
      {"-1", false, true},
      {"9223372036854775807", false, true},
      {"9223372036854775808", false, false},
      {"-9223372036854775808", false, true},
      {"-9223372036854775809", false, false},
      {"18446744073709551617", false, false},  // 2^64 + 1 wraps to 1 if squeezed
      {"18446744073709551616", false, false},
      {std::string(4300, '9'), false, false},
      {"-" + std::string(4300, '9'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const BigInt value = big(c.value);
    EXPECT_EQ(value.in_range(1, 65535), c.in_port_range);
    const auto as_int = value.to_int64();
    ASSERT_EQ(as_int.has_value(), c.fits_int64);
    if (as_int) {
      EXPECT_EQ(std::to_string(*as_int), c.value);
    }
    EXPECT_EQ(value.in_range(I64_MIN, I64_MAX), c.fits_int64);
  }
  EXPECT_FALSE(BigInt(5).in_range(6, 4));  // empty range
}

}  // namespace
}  // namespace common
