#include "common/values.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace common {
namespace {

// The digit zero of every block of ten Nd digits, ascending.
constexpr char32_t DIGIT_ZEROS[] = {
#include "common/unicode_digits.inc"
};

// Values quoted in messages are cut to this many characters.
constexpr std::size_t QUOTED_MAX = 40;

bool is_separator(char32_t c) { return c >= 0x1C && c <= 0x1F; }

// A value for a message: quoted, pure ASCII (\xNN, \uNNNN or \UNNNNNNNN
// for everything else) and cut short when long.
std::string quote(TextView text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "'";
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (count == QUOTED_MAX) {
      out += "...";
      break;
    }
    const char32_t c = next_code_point(text, pos);
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else {
      const int width = c <= 0xFF ? 2 : (c <= 0xFFFF ? 4 : 8);
      out += width == 2 ? "\\x" : (width == 4 ? "\\u" : "\\U");
      for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(HEX[(c >> shift) & 0xF]);
    }
  }
  return out + "'";
}

// The byte bounds of the text without its white space at both ends.
struct Trimmed {
  std::size_t begin;
  std::size_t end;
};

Trimmed trimmed_bounds(TextView text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t previous = end;
    if (!is_white_space(previous_code_point(text, previous))) break;
    end = previous;
  }
  return {begin, end};
}

bool has_separator(TextView text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_separator(next_code_point(text, pos))) return true;
  }
  return false;
}

[[noreturn]] void not_an_integer(TextView text) {
  throw ValueError("not an integer: " + quote(text));
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

Text trim(TextView text) {
  const Trimmed t = trimmed_bounds(text);
  return Text(text.substr(t.begin, t.end - t.begin));
}

bool is_blank(TextView text) { return trimmed_bounds(text).begin == text.size(); }

bool is_absent(const Value* value) {
  if (value == nullptr) return true;
  switch (value->kind()) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return !value->as_bool();
    case Value::Kind::integer:
      return value->as_integer().is_zero();
    case Value::Kind::number:
      return value->as_number() == 0.0;  // -0.0 too; NaN is present
    case Value::Kind::string:
      return value->as_string().empty();
    case Value::Kind::array:
      return value->as_array().empty();
    case Value::Kind::object:
      return value->as_object().empty();
  }
  return false;
}

int decimal_digit_value(char32_t c) {
  // The last block whose zero is not above c.
  const auto* after = std::upper_bound(std::begin(DIGIT_ZEROS), std::end(DIGIT_ZEROS), c);
  if (after == std::begin(DIGIT_ZEROS)) return -1;
  const char32_t zero = *(after - 1);
  return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// integer = *ws [ "+" / "-" ] digit *( [ "_" ] digit ) *ws
// where digit is any Nd character and ws is is_white_space; the stripped
// white space must not hold a separator U+001C..U+001F.
BigInt read_integer(TextView text) {
  const auto [begin, end] = trimmed_bounds(text);
  if (has_separator(text.substr(0, begin)) || has_separator(text.substr(end))) {
    not_an_integer(text);
  }

  std::size_t i = begin;
  const bool negative = i < end && text[i] == '-';
  if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
  if (i == end) not_an_integer(text);

  std::string digits;
  while (i < end) {
    const char32_t c = next_code_point(text, i);
    const int d = decimal_digit_value(c);
    if (d >= 0) {
      digits.push_back(static_cast<char>('0' + d));
      continue;
    }
    // One underscore, and only between two digits. A digit always precedes
    // it: the first of two underscores already fails, as does one after a sign.
    std::size_t after = i;
    const bool between_digits = c == '_' && !digits.empty() && i < end &&
                                decimal_digit_value(next_code_point(text, after)) >= 0;
    if (!between_digits) not_an_integer(text);
  }
  if (digits.size() > MAX_INTEGER_DIGITS) {
    throw ValueError("integer text of " + std::to_string(digits.size()) +
                     " digits exceeds the limit of " + std::to_string(MAX_INTEGER_DIGITS) +
                     " digits");
  }
  return *BigInt::from_decimal(digits, negative);
}

BigInt read_integer(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::integer:
      return value.as_integer();
    case Value::Kind::number: {
      const double d = value.as_number();
      if (std::isnan(d)) throw ValueError("cannot convert NaN to an integer");
      if (std::isinf(d)) throw ValueError("cannot convert infinity to an integer");
      return BigInt::from_double_truncated(d);
    }
    case Value::Kind::boolean:
      return BigInt(value.as_bool() ? 1 : 0);
    case Value::Kind::string:
      return read_integer(TextView(value.as_string()));
    case Value::Kind::null:
    case Value::Kind::array:
    case Value::Kind::object:
      break;
  }
  throw ValueError("not an integer: " + quote(write_json(value)));
}

Text read_text(const Value& value) {
  if (value.is(Value::Kind::string)) return value.as_string();
  if (value.is(Value::Kind::integer)) return value.as_integer().to_string();
  return write_json(value);  // the wire form is pure ASCII
}

}  // namespace common
