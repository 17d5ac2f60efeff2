// The value rules on any decoded bytes, checked by properties that need no
// reference implementation (the comparison with python3 over the saved
// corpora is tests/values_reference.py):
// - integer reading: digits of other scripts read as their ASCII forms do;
//   an accepted text reads the same with white space added at its ends (a
//   separator U+001C..U+001F there fails it); a reading writes and reads
//   back; the range checks agree with the decimal form;
// - trim: added white space goes, the trimmed text has none at its ends, and
//   is_white_space agrees with the list of white space;
// - JSON values: is_absent agrees with the list of absent values, integer
//   reading of every kind and text reading follow their rules.
// The lists and the digit blocks here are written from the rules and from
// Unicode's data, not taken from the agent's code.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "common/json.h"
#include "common/text.h"
#include "common/values.h"
#include "support/code_points.h"

namespace {

using common::BigInt;
using common::Value;

// The agent's text (WTF-8) and code points, converted as the unit tests do.
using test_support::code_points;
using test_support::wtf8;

constexpr char32_t WHITE_SPACE[] = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
    0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool listed_white_space(char32_t c) {
  for (const char32_t w : WHITE_SPACE) {
    if (w == c) return true;
  }
  return false;
}

bool is_separator(char32_t c) { return c >= 0x1C && c <= 0x1F; }

// The digit zero of some blocks of ten decimal digits (category Nd).
constexpr char32_t DIGIT_ZEROS[] = {
    0x0030,   // ASCII
    0x0660,   // Arabic-Indic
    0x06F0,   // Extended Arabic-Indic
    0x07C0,   // NKo
    0x0966,   // Devanagari
    0x09E6,   // Bengali
    0x0E50,   // Thai
    0x0F20,   // Tibetan
    0x1040,   // Myanmar
    0x17E0,   // Khmer
    0x1810,   // Mongolian
    0xFF10,   // Fullwidth
    0x104A0,  // Osmanya
    0x1D7CE,  // Mathematical bold
    0x1D7D8,  // Mathematical double-struck
    0x1D7F6,  // Mathematical monospace
    0x1E950,  // Adlam
    0x1FBF0,  // Segmented
};
constexpr std::size_t SCRIPTS = sizeof DIGIT_ZEROS / sizeof DIGIT_ZEROS[0];

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_values: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::optional<BigInt> reading(const std::u32string& s) {
  try {
    return common::read_integer(common::TextView(wtf8(s)));
  } catch (const common::ValueError&) {
    return std::nullopt;
  }
}

// a <= b for decimal forms without sign or leading zeros.
bool decimal_at_most(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a <= b;
}

void check_ranges(const BigInt& value) {
  const std::string s = value.to_string();
  const bool negative = s.front() == '-';
  const std::string_view magnitude = std::string_view(s).substr(negative ? 1 : 0);
  const bool port = !negative && s != "0" && decimal_at_most(magnitude, "65535");
  if (value.in_range(1, 65535) != port) fail("in_range(1, 65535) disagrees for", s);
  const bool fits =
      decimal_at_most(magnitude, negative ? "9223372036854775808" : "9223372036854775807");
  const std::optional<std::int64_t> small = value.to_int64();
  if (small.has_value() != fits) fail("to_int64 disagrees on the range for", s);
  if (small && std::to_string(*small) != s) fail("to_int64 gives another value for", s);
  if (value.is_negative() != negative || value.is_zero() != (s == "0")) fail("sign of", s);
}

void check_integer_text(const std::u32string& text, const std::uint8_t* data, std::size_t size) {
  const std::optional<BigInt> first = reading(text);
  const std::uint8_t pick = size > 0 ? data[0] : 0;

  // Every ASCII digit written in other scripts, a script chosen per digit.
  std::u32string scripted = text;
  bool changed = false;
  for (std::size_t i = 0; i < scripted.size(); ++i) {
    if (scripted[i] >= '0' && scripted[i] <= '9') {
      const char32_t zero = DIGIT_ZEROS[(pick + i) % SCRIPTS];
      scripted[i] = zero + (scripted[i] - U'0');
      changed = true;
    }
  }
  if (changed) {
    const std::optional<BigInt> again = reading(scripted);
    if (first.has_value() != again.has_value() || (first && *first != *again)) {
      fail("digits of other scripts read otherwise than their ASCII forms");
    }
  }
  if (!first) return;
  check_ranges(*first);

  const std::string digits = first->to_string();
  const std::optional<BigInt> back = reading(std::u32string(digits.begin(), digits.end()));
  if (!back || *back != *first) fail("a reading does not read back:", digits);

  // White space added at both ends: ignored, except a separator.
  const char32_t before = WHITE_SPACE[pick % std::size(WHITE_SPACE)];
  const char32_t after = WHITE_SPACE[(pick / 7u + size) % std::size(WHITE_SPACE)];
  const std::optional<BigInt> padded = reading(std::u32string(1, before) + text + after);
  if (is_separator(before) || is_separator(after)) {
    if (padded) fail("a separator at an end of an integer text was accepted");
  } else if (!padded || *padded != *first) {
    fail("added white space changed the reading of", digits);
  }
}

void check_trim(const std::u32string& text, std::size_t size) {
  for (const char32_t c : text) {
    if (common::is_white_space(c) != listed_white_space(c)) fail("is_white_space is wrong");
  }
  const std::u32string trimmed = code_points(common::trim(wtf8(text)));
  if (!trimmed.empty() &&
      (listed_white_space(trimmed.front()) || listed_white_space(trimmed.back()))) {
    fail("trim left white space at an end");
  }
  if (text.find(trimmed) == std::u32string::npos) fail("trim changed the text inside");
  const char32_t w = WHITE_SPACE[size % std::size(WHITE_SPACE)];
  const std::u32string padded = std::u32string(2, w) + text + w;
  if (code_points(common::trim(wtf8(padded))) != trimmed) fail("trim kept added white space");
}

// The absent values by their wire form: null, false, zero in any notation
// (written back as 0, 0.0 or -0.0), "", [] and {}.
bool listed_absent(const Value& value) {
  const std::string wire = common::write_json(value);
  return wire == "null" || wire == "false" || wire == "0" || wire == "0.0" || wire == "-0.0" ||
         wire == "\"\"" || wire == "[]" || wire == "{}";
}

void check_value(const Value& value) {
  if (common::is_absent(&value) != listed_absent(value)) {
    fail("is_absent disagrees with the list for", common::write_json(value));
  }
  std::optional<BigInt> integer;
  try {
    integer = common::read_integer(value);
  } catch (const common::ValueError&) {
  }
  switch (value.kind()) {
    case Value::Kind::integer:
      if (!integer || *integer != value.as_integer()) fail("an integer does not read as itself");
      if (code_points(common::read_text(value)) != [&] {
            const std::string d = value.as_integer().to_string();
            return std::u32string(d.begin(), d.end());
          }()) {
        fail("text reading of an integer is not its digits");
      }
      break;
    case Value::Kind::boolean:
      if (!integer || *integer != BigInt(value.as_bool() ? 1 : 0)) fail("a boolean reads wrong");
      break;
    case Value::Kind::number: {
      const double d = value.as_number();
      if (!std::isfinite(d)) {
        if (integer) fail("a non-finite number read as an integer");
      } else if (!integer) {
        fail("a finite number did not read");
      } else if (std::fabs(d) < 9.2e18 &&
                 *integer != BigInt(static_cast<std::int64_t>(std::trunc(d)))) {
        fail("a number was not cut toward zero:", common::write_json(value));
      }
      break;
    }
    case Value::Kind::string: {
      if (code_points(common::read_text(value)) != code_points(value.as_string())) {
        fail("text reading changed a string");
      }
      const std::optional<BigInt> direct = reading(code_points(value.as_string()));
      if (integer.has_value() != direct.has_value() || (integer && *integer != *direct)) {
        fail("a string member reads otherwise than its text");
      }
      break;
    }
    case Value::Kind::null:
    case Value::Kind::array:
    case Value::Kind::object:
      if (integer) fail("null, an array or an object read as an integer");
      break;
  }
  if (integer) check_ranges(*integer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u32string text = code_points(common::decode_utf8_lenient(bytes));
  if (!common::is_absent(nullptr)) fail("a missing member is not absent");
  check_integer_text(text, data, size);
  check_trim(text, size);

  Value value;
  try {
    value = common::parse_json(wtf8(text));
  } catch (const common::JsonError&) {
    return 0;
  }
  check_value(value);
  if (value.is(Value::Kind::array)) {
    for (const Value& item : value.as_array()) check_value(item);
  } else if (value.is(Value::Kind::object)) {
    for (const auto& [name, item] : value.as_object()) {
      if (value.find(name) != &item) fail("find does not give the member of that name");
      check_value(item);
    }
  }
  return 0;
}
