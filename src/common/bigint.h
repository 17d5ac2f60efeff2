// Integers of any size, kept exactly: a JSON integer or a port text may have
// thousands of digits, and must be compared and written in full.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The most decimal digits that integer reading (of JSON text and of a string)
// accepts; longer digit runs are refused, not read.
inline constexpr std::size_t MAX_INTEGER_DIGITS = 4300;

class BigInt {
 public:
  BigInt() = default;  // zero
  BigInt(std::int64_t value);  // NOLINT(google-explicit-constructor)

  // `digits` must be non-empty ASCII decimal digits (leading zeros allowed);
  // nullopt otherwise.
  [[nodiscard]] static std::optional<BigInt> from_decimal(std::string_view digits,
                                                          bool negative);

  // The exact value of a finite double cut toward zero: 1e300 gives all 301
  // digits of the double nearest to 1e300. Precondition: std::isfinite(d).
  [[nodiscard]] static BigInt from_double_truncated(double d);

  [[nodiscard]] bool is_zero() const;
  [[nodiscard]] bool is_negative() const;
  // lo <= *this <= hi
  [[nodiscard]] bool in_range(std::int64_t lo, std::int64_t hi) const;
  // nullopt when the value does not fit.
  [[nodiscard]] std::optional<std::int64_t> to_int64() const;
  // Decimal digits, '-' first when negative; "0" for zero.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const BigInt&, const BigInt&) = default;
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

 private:
  bool negative_ = false;  // never true for zero
  std::string magnitude_ = "0";  // decimal digits, no leading zeros
};

}  // namespace common
