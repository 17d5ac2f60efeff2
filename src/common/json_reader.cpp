// The JSON reader.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "common/text.h"

namespace common {

namespace {

std::string position_message(const std::string& reason, std::size_t line, std::size_t column,
                             std::size_t offset) {
  return reason + ": line " + std::to_string(line) + " column " + std::to_string(column) +
         " (char " + std::to_string(offset) + ")";
}

}  // namespace

JsonError::JsonError(const std::string& reason, std::size_t line, std::size_t column,
                     std::size_t offset)
    : std::runtime_error(position_message(reason, line, column, offset)) {}

namespace {

constexpr char32_t END_OF_TEXT = 0xFFFFFFFF;  // never a byte
// Objects with more members than this find repeated names through a hash.
constexpr std::size_t LINEAR_MEMBER_SEARCH = 16;

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes that a string takes as they are: printable ASCII but '"' and '\\'.
// Bytes from 0x80 are plain too once their sequence is well-formed.
struct PlainAscii {
  bool table[256] = {};
  constexpr PlainAscii() {
    for (int b = 0x20; b < 0x80; ++b) table[b] = b != '"' && b != '\\';
  }
};
constexpr PlainAscii PLAIN_ASCII;

// An open array or object while its members are read.
struct Frame {
  bool is_object = false;
  Array items;
  Object members;
  Text name;                                    // of the member whose value is being read
  std::size_t name_at = 0;                      // byte offset of that name's opening quote
  std::unordered_map<Text, std::size_t> index;  // name -> position, for large objects

  // False when the member's name was already there: it keeps its first
  // place and takes the last value.
  bool add(Value v) {
    if (!is_object) {
      items.push_back(std::move(v));
      return true;
    }
    if (members.size() < LINEAR_MEMBER_SEARCH) {
      for (Member& m : members) {
        if (m.first == name) {
          m.second = std::move(v);
          return false;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      }
      const auto [it, inserted] = index.emplace(name, members.size());
      if (!inserted) {
        members[it->second].second = std::move(v);
        return false;
      }
    }
    members.emplace_back(std::move(name), std::move(v));
    return true;
  }

  Value close() {
    return is_object ? Value::object(std::move(members)) : Value::array(std::move(items));
  }
};

// RFC 8259:
//   JSON-text = ws value ws
//   value = false / null / true / object / array / number / string
//   ws = *( %x20 / %x09 / %x0A / %x0D )
// plus the bare words NaN, Infinity and -Infinity. Containers are kept on
// `stack_` rather than on the machine stack. Every token outside a string is
// ASCII, so the reader walks bytes; a byte from 0x80 outside a string is
// refused where it stands, and positions are counted in code points only
// when a failure is raised.
class Parser {
 public:
  Parser(std::string_view bytes, RepeatedNames repeated) : bytes_(bytes), repeated_(repeated) {}

  Value parse() {
    if (bytes_.substr(0, UTF8_BOM.size()) == UTF8_BOM)
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    skip_ws();
    Value result = parse_nested();
    skip_ws();
    if (pos_ != bytes_.size()) fail("Extra data", pos_);
    return result;
  }

 private:
  // `at` is a byte offset on a boundary of the lenient decoding; the message
  // counts code points as the decoded text would.
  template <typename Error = JsonError>
  [[noreturn]] void fail(const std::string& reason, std::size_t at) const {
    std::size_t line = 1;
    std::size_t offset = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at && i < bytes_.size(); ++offset) {
      const auto b = static_cast<std::uint8_t>(bytes_[i]);
      if (b == '\n') {
        ++line;
        line_start = offset + 1;
      }
      i += b < 0x80 ? 1 : decode_utf8_step(bytes_, i).length;
    }
    throw Error(reason, line, offset - line_start + 1, offset);
  }

  [[nodiscard]] char32_t peek() const {
    return pos_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[pos_]) : END_OF_TEXT;
  }

  void skip_ws() {
    while (pos_ < bytes_.size()) {
      const char c = bytes_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // member = string name-separator value (the name and ':' part)
  void read_member_name(Frame& frame) {
    if (peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
    frame.name_at = pos_;
    frame.name = read_string();
    skip_ws();
    if (peek() != ':') fail("Expecting ':' delimiter", pos_);
    ++pos_;
    skip_ws();
  }

  // array = begin-array [ value *( value-separator value ) ] end-array
  // object = begin-object [ member *( value-separator member ) ] end-object
  Value parse_nested() {
    for (;;) {
      Value value;
      const char32_t c = peek();
      if (c == '[' || c == '{') {
        if (stack_.size() >= JSON_MAX_DEPTH) fail("Nesting too deep", pos_);
        ++pos_;
        skip_ws();
        const char32_t close = c == '[' ? ']' : '}';
        if (peek() == close) {
          ++pos_;
          value = c == '[' ? Value::array({}) : Value::object({});
        } else {
          stack_.emplace_back();
          stack_.back().is_object = c == '{';
          if (c == '{') read_member_name(stack_.back());
          continue;
        }
      } else {
        value = parse_scalar();
      }

      // Hand the value to the open containers, closing those that end here.
      for (;;) {
        if (stack_.empty()) return value;
        Frame& frame = stack_.back();
        if (!frame.add(std::move(value)) && repeated_ == RepeatedNames::refused) {
          fail<JsonRepeatedName>("Repeated member name \"" + encode_utf8(frame.name) + "\"",
                                 frame.name_at);
        }
        skip_ws();
        if (peek() == (frame.is_object ? '}' : ']')) {
          ++pos_;
          value = frame.close();
          stack_.pop_back();
          continue;
        }
        if (peek() != ',') fail("Expecting ',' delimiter", pos_);
        ++pos_;
        skip_ws();
        if (frame.is_object) read_member_name(frame);
        break;
      }
    }
  }

  // Consumes `word` when the text continues with it.
  bool take_word(std::string_view word) {
    if (bytes_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Value parse_scalar() {
    constexpr double INF = std::numeric_limits<double>::infinity();
    const char32_t c = peek();
    if (c == '"') return Value::string(read_string());
    if (take_word("null")) return Value();
    if (take_word("true")) return Value::boolean(true);
    if (take_word("false")) return Value::boolean(false);
    if (take_word("NaN")) return Value::number(std::numeric_limits<double>::quiet_NaN());
    if (take_word("Infinity")) return Value::number(INF);
    if (take_word("-Infinity")) return Value::number(-INF);
    if (c == '-' || is_digit(c)) return read_number();
    fail("Expecting value", pos_);
  }

  // The bytes from the opening quote at `begin` to the closing one, or to
  // the end when there is none: what the string holds is rarely longer.
  [[nodiscard]] std::size_t raw_length(std::size_t begin) const {
    std::size_t at = begin + 1;
    for (;;) {
      const void* found = std::memchr(bytes_.data() + at, '"', bytes_.size() - at);
      if (found == nullptr) return bytes_.size() - begin;
      const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
      std::size_t backslashes = 0;
      while (quote - backslashes > begin + 1 && bytes_[quote - backslashes - 1] == '\\')
        ++backslashes;
      if (backslashes % 2 == 0) return quote - begin;
      at = quote + 1;
    }
  }

  // string = quotation-mark *char quotation-mark
  // char = unescaped / escape ( %x22 / %x5C / %x2F / %x62 / %x66 /
  //                             %x6E / %x72 / %x74 / %x75 4HEXDIG )
  // A run of plain bytes (no quote, backslash or control character, and
  // well-formed UTF-8) is appended whole; an ill-formed subpart is U+FFFD.
  Text read_string() {
    const std::size_t begin = pos_++;
    Text out;
    out.reserve(raw_length(begin));
    std::size_t run = pos_;
    for (;;) {
      while (pos_ < bytes_.size() && PLAIN_ASCII.table[static_cast<std::uint8_t>(bytes_[pos_])])
        ++pos_;
      if (pos_ >= bytes_.size()) fail("Unterminated string starting at", begin);
      const auto b = static_cast<std::uint8_t>(bytes_[pos_]);
      if (b >= 0x80) {
        const Utf8Step step = decode_utf8_step(bytes_, pos_);
        if (!step.ok) {
          out.append(bytes_.substr(run, pos_ - run));
          out.append(REPLACEMENT_UTF8);
          run = pos_ + step.length;
        }
        pos_ += step.length;
        continue;
      }
      out.append(bytes_.substr(run, pos_ - run));
      if (b == '"') {
        ++pos_;
        return out;
      }
      if (b < 0x20) fail("Invalid control character at", pos_);
      read_escape(out, begin);
      run = pos_;
    }
  }

  // At the backslash of an escape inside the string that opens at `begin`.
  void read_escape(Text& out, std::size_t begin) {
    if (++pos_ >= bytes_.size()) fail("Unterminated string starting at", begin);
    const char e = bytes_[pos_];
    if (e == 'u') {
      append_code_point(out, read_unicode_escape());
      return;
    }
    char decoded = 0;
    switch (e) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      default:
        fail("Invalid \\escape", pos_ - 1);
    }
    out.push_back(decoded);
    ++pos_;
  }

  // At the 'u' of a \uXXXX escape. Four hex digits and a closing quote must
  // still follow, else the escape counts as invalid rather than unterminated.
  // Hex digits are ASCII, so counting bytes here counts characters.
  char32_t read_hex4(std::size_t u) const {
    if (u + 5 >= bytes_.size()) fail("Invalid \\uXXXX escape", u);
    char32_t value = 0;
    for (std::size_t i = u + 1; i <= u + 4; ++i) {
      const int digit = hex_value(bytes_[i]);
      if (digit < 0) fail("Invalid \\uXXXX escape", u);
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // A high surrogate escape directly followed by a low one is one code
  // point; any other surrogate stays in the text unpaired.
  char32_t read_unicode_escape() {
    char32_t value = read_hex4(pos_);
    pos_ += 5;
    if (is_high_surrogate(value) && pos_ + 6 < bytes_.size() && bytes_[pos_] == '\\' &&
        bytes_[pos_ + 1] == 'u') {
      const char32_t low = read_hex4(pos_ + 1);
      if (is_low_surrogate(low)) {
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        pos_ += 6;
      }
    }
    return value;
  }

  // number = [ minus ] int [ frac ] [ exp ]
  // int = zero / ( digit1-9 *DIGIT ); frac = "." 1*DIGIT;
  // exp = e [ minus / plus ] 1*DIGIT
  // A "." or "e" without digits after it is not part of the number.
  Value read_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!is_digit(peek())) fail("Expecting value", start);
    const std::size_t digits_start = pos_;
    if (peek() == '0') {
      ++pos_;
    } else {
      while (is_digit(peek())) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (peek() == '.' && pos_ + 1 < bytes_.size() &&
        is_digit(static_cast<char32_t>(bytes_[pos_ + 1]))) {
      pos_ += 2;
      while (is_digit(peek())) ++pos_;
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      std::size_t q = pos_ + 1;
      if (q < bytes_.size() && (bytes_[q] == '+' || bytes_[q] == '-')) ++q;
      if (q < bytes_.size() && is_digit(static_cast<char32_t>(bytes_[q]))) {
        while (q < bytes_.size() && is_digit(static_cast<char32_t>(bytes_[q]))) ++q;
        pos_ = q;
        is_float = true;
      }
    }

    const std::string_view ascii = bytes_.substr(start, pos_ - start);
    if (!is_float) {
      if (int_end - digits_start > MAX_INTEGER_DIGITS) {
        fail("Exceeds the limit (4300 digits) for integer string conversion", start);
      }
      return Value::integer(*BigInt::from_decimal(ascii.substr(negative ? 1 : 0), negative));
    }
    return Value::number(to_double(ascii));
  }

  // Correctly rounded; beyond the range of a double gives infinity, below it
  // zero (from_chars reports both as out of range and leaves the value alone).
  static double to_double(std::string_view ascii) {
    double value = 0;
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc::result_out_of_range) return value;
    const bool negative = ascii[0] == '-';
    const double magnitude =
        decimal_exponent(ascii) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }

  // The power of ten of the first nonzero digit of a decimal literal of
  // the number grammar; only its sign matters, so the exponent saturates.
  static long long decimal_exponent(std::string_view ascii) {
    if (ascii.front() == '-') ascii.remove_prefix(1);
    const std::size_t e = ascii.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = ascii.substr(e + 1);
      const bool negative = digits.front() == '-';
      if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
      for (const char d : digits)
        exponent = std::min(exponent * 10 + (d - '0'), 1'000'000'000'000LL);
      if (negative) exponent = -exponent;
      ascii = ascii.substr(0, e);
    }
    const std::size_t dot = std::min(ascii.find('.'), ascii.size());
    const std::string_view whole = ascii.substr(0, dot);
    if (whole != "0") return exponent + static_cast<long long>(whole.size()) - 1;
    const std::string_view fraction = ascii.substr(std::min(dot + 1, ascii.size()));
    const std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;  // zero itself
    return exponent - static_cast<long long>(first) - 1;
  }

  std::string_view bytes_;
  RepeatedNames repeated_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

Value parse_json(std::string_view bytes, RepeatedNames repeated) {
  return Parser(bytes, repeated).parse();
}

}  // namespace common
