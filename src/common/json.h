// JSON values, the reader (RFC 8259 plus NaN, Infinity and -Infinity) and the
// writer of the agent's exact wire form.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/bigint.h"
#include "common/text.h"

namespace common {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<Text, Value>;
using Object = std::vector<Member>;  // in reading order, names unique

class Value {
 public:
  enum class Kind { null, boolean, integer, number, string, array, object };

  Value() = default;  // null
  // Copying recurses, one machine stack frame per level of nesting.
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested arrays and objects apart with a stack of its own, so that
  // destroying a deep value costs no machine stack per level.
  ~Value();

  static Value boolean(bool b);
  static Value integer(BigInt i);
  static Value number(double d);  // a JSON number with fraction or exponent
  static Value string(Text s);
  static Value array(Array items);
  static Value object(Object members);

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool is(Kind k) const { return kind() == k; }
  // Accessors throw std::bad_variant_access when the kind differs.
  [[nodiscard]] bool as_bool() const;
  [[nodiscard]] const BigInt& as_integer() const;
  [[nodiscard]] double as_number() const;
  [[nodiscard]] const Text& as_string() const;
  [[nodiscard]] const Array& as_array() const;
  [[nodiscard]] const Object& as_object() const;

  // The member named `name` of an object; nullptr when missing or when this
  // is not an object.
  [[nodiscard]] const Value* find(TextView name) const;

  friend bool operator==(const Value&, const Value&);

 private:
  std::variant<std::monostate, bool, BigInt, double, Text, Array, Object> data_;
};

// A reading failure. what() is "<reason>: line L column C (char N)", where N
// is the 0-based offset in code points of the leniently decoded bytes (an
// ill-formed subpart counts one) and L, C count from 1.
class JsonError : public std::runtime_error {
 public:
  JsonError(const std::string& reason, std::size_t line, std::size_t column, std::size_t offset);
};

// A member name that an object repeats, where repeats are refused.
class JsonRepeatedName : public JsonError {
 public:
  using JsonError::JsonError;
};

// What the reader does with a member name that an object repeats: request
// bodies take the last value; a file where a repeat could hide a value
// (the administrator's policy) refuses it.
enum class RepeatedNames { last_wins, refused };

// Nesting deeper than this is a reading failure; the reader keeps its own
// stack, so depth never costs machine stack.
inline constexpr std::size_t JSON_MAX_DEPTH = 1000;

// Reads one JSON value from UTF-8 bytes, decoded leniently as they are read:
// each maximal subpart of an ill-formed sequence is one U+FFFD (in a string,
// the string holds U+FFFD). Only space, tab, CR and LF may surround the
// value. A leading U+FEFF is rejected. The last of repeated member names
// wins, or, with RepeatedNames::refused, a repeat throws JsonRepeatedName.
// An integer literal of more than 4300 digits fails; a double beyond range
// is infinity. Throws JsonError.
[[nodiscard]] Value parse_json(std::string_view bytes,
                               RepeatedNames repeated = RepeatedNames::last_wins);

// The wire form: ", " and ": " as separators, nothing else added, pure
// ASCII; characters outside 0x20..0x7E escaped (\" \\ \b \f \n \r \t, else
// \u with four lower-case hex digits, surrogate pairs above U+FFFF).
// Integers in full. Doubles in their shortest round-trip form, non-finite
// ones as NaN, Infinity, -Infinity.
[[nodiscard]] std::string write_json(const Value& value);

}  // namespace common
