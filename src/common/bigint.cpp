#include "common/bigint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace common {
namespace {

// Magnitude of the int64 range's lower end, which has no positive twin.
constexpr std::uint64_t INT64_MIN_MAGNITUDE =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;

// Orders two magnitudes held without leading zeros.
std::strong_ordering compare_magnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Decimal digits of `mantissa` * 2^`exponent`, via base-10^9 limbs.
std::string shifted_to_decimal(std::uint64_t mantissa, int exponent) {
  constexpr std::uint32_t LIMB = 1000000000;
  std::vector<std::uint32_t> limbs;  // least significant first
  while (mantissa != 0) {
    limbs.push_back(static_cast<std::uint32_t>(mantissa % LIMB));
    mantissa /= LIMB;
  }
  while (exponent > 0) {
    // 2^29 * 10^9 stays well below 2^64.
    const int step = std::min(exponent, 29);
    exponent -= step;
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = (static_cast<std::uint64_t>(limb) << step) + carry;
      limb = static_cast<std::uint32_t>(v % LIMB);
      carry = v / LIMB;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry % LIMB));
      carry /= LIMB;
    }
  }
  if (limbs.empty()) return "0";
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

}  // namespace

BigInt::BigInt(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  negative_ = value < 0;
  magnitude_ = std::to_string(magnitude);
}

std::optional<BigInt> BigInt::from_decimal(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t first = digits.find_first_not_of('0');
  BigInt result;
  if (first == std::string_view::npos) return result;
  result.magnitude_ = std::string(digits.substr(first));
  result.negative_ = negative;
  return result;
}

BigInt BigInt::from_double_truncated(double d) {
  const double whole = std::trunc(d);
  if (whole == 0) return BigInt();
  // whole = fraction * 2^exponent with 0.5 <= |fraction| < 1; scaled by
  // 2^53 the fraction is an exact 53-bit integer.
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(whole), &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  if (exponent < 0) {
    // The value is an integer, so the bits shifted out are all zero.
    mantissa >>= -exponent;
    exponent = 0;
  }
  BigInt result;
  result.magnitude_ = shifted_to_decimal(mantissa, exponent);
  result.negative_ = whole < 0;
  return result;
}

bool BigInt::is_zero() const { return magnitude_ == "0"; }

bool BigInt::is_negative() const { return negative_; }

bool BigInt::in_range(std::int64_t lo, std::int64_t hi) const {
  return BigInt(lo) <= *this && *this <= BigInt(hi);
}

std::optional<std::int64_t> BigInt::to_int64() const {
  if (magnitude_.size() > 19) return std::nullopt;  // 10^19 > 2^63
  std::uint64_t magnitude = 0;
  for (const char c : magnitude_) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  if (negative_) {
    if (magnitude > INT64_MIN_MAGNITUDE) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude >= INT64_MIN_MAGNITUDE) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::string BigInt::to_string() const { return negative_ ? "-" + magnitude_ : magnitude_; }

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  if (a.negative_ != b.negative_) {
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.negative_ ? compare_magnitude(b.magnitude_, a.magnitude_)
                     : compare_magnitude(a.magnitude_, b.magnitude_);
}

}  // namespace common
