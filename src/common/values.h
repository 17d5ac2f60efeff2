// The value rules shared by the defaults file and the print request: absent
// values, integer reading, text reading and trim.
#pragma once

#include <stdexcept>
#include <string>

#include "common/bigint.h"
#include "common/json.h"
#include "common/text.h"

namespace common {

// A value that integer reading refuses. what() names the value.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t c);
[[nodiscard]] Text trim(TextView text);
// Whether trim would leave nothing, without making the copy.
[[nodiscard]] bool is_blank(TextView text);

// Missing (nullptr), null, false, zero in any notation, "", [] and {}.
[[nodiscard]] bool is_absent(const Value* value);

// The digit value of a character of Unicode category Nd, or -1.
[[nodiscard]] int decimal_digit_value(char32_t c);

// Integer reading of a text: white space stripped at both ends (failing when
// a U+001C..U+001F is among what is stripped), then an optional + or -
// directly before the first digit, then decimal digits of any script with
// single underscores allowed between two digits; at most 4300 digits.
// Throws ValueError.
[[nodiscard]] BigInt read_integer(TextView text);

// Integer reading of a JSON value: integers unchanged, other numbers cut
// toward zero (non-finite ones fail), true gives 1, strings as above;
// everything else fails. Throws ValueError.
[[nodiscard]] BigInt read_integer(const Value& value);

// Text reading: a string unchanged, an integer as its decimal digits, any
// other value as its JSON wire form (true, 1.5, [1, 2], ...).
[[nodiscard]] Text read_text(const Value& value);

}  // namespace common
