// The JSON writer: the exact wire form.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "common/json.h"

namespace common {

namespace {

void write_escape(std::string& out, char32_t unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(unit >> shift) & 0xF]);
}

void write_string(std::string& out, TextView text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // Printable ASCII but for the two that need a backslash goes as it is.
    const std::size_t run_start = pos;
    while (pos < text.size() && text[pos] >= 0x20 && text[pos] <= 0x7E && text[pos] != '"' &&
           text[pos] != '\\')
      ++pos;
    out.append(text.substr(run_start, pos - run_start));
    if (pos == text.size()) break;
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back(static_cast<char>(c));
        } else if (c <= 0xFFFF) {
          write_escape(out, c);  // an unpaired surrogate included
        } else if (c <= 0x10FFFF) {
          write_escape(out, 0xD800 + ((c - 0x10000) >> 10));
          write_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          write_escape(out, REPLACEMENT_CHARACTER);  // not a code point
        }
    }
  }
  out.push_back('"');
}

// NaN and the infinities are written as bare words. A finite value uses to_chars' shortest form
// that reads back as the same double: 3.0 comes out as 3 and gains .0, while 1e+21 already has an
// e and is left alone.
void write_number(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out += digits;
    // Keep it a number with a fraction, so that it reads back as one.
    if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
}

}  // namespace

// Depth-first with a stack of its own, like the reader.
std::string write_json(const Value& value) {
  // One container being written and the index of its next element or member. A stack of these
  // replaces recursion, so deep nesting uses heap memory, not call stack.
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::string out;
  std::vector<Open> stack;
  const Value* current = &value;
  // Each pass writes current, either a scalar or the opening bracket of a container it pushes. The
  // inner loop then closes finished containers and picks the next child, and the loop ends when
  // nothing is open. For example, an object holding "a" with [true, null] comes out as {"a":
  // [true, null]}.
  while (current != nullptr) {
    switch (current->kind()) {
      case Value::Kind::null:
        out += "null";
        break;
      case Value::Kind::boolean:
        out += current->as_bool() ? "true" : "false";
        break;
      case Value::Kind::integer:
        out += current->as_integer().to_string();
        break;
      case Value::Kind::number:
        write_number(out, current->as_number());
        break;
      case Value::Kind::string:
        write_string(out, current->as_string());
        break;
      case Value::Kind::array:
        out.push_back('[');
        stack.push_back({current, 0});
        break;
      case Value::Kind::object:
        out.push_back('{');
        stack.push_back({current, 0});
        break;
    }
    current = nullptr;
    while (!stack.empty() && current == nullptr) {
      Open& open = stack.back();
      const bool is_object = open.container->is(Value::Kind::object);
      const std::size_t size =
          is_object ? open.container->as_object().size() : open.container->as_array().size();
      // An empty container closes at once, giving [] or {}.
      if (open.next == size) {
        out.push_back(is_object ? '}' : ']');
        stack.pop_back();
        continue;
      }
      if (open.next > 0) out += ", ";
      if (is_object) {
        const Member& m = open.container->as_object()[open.next];
        write_string(out, m.first);
        out += ": ";
        current = &m.second;
      } else {
        current = &open.container->as_array()[open.next];
      }
      // next is advanced here, before the outer loop writes current, because writing a container
      // child pushes onto the stack and can invalidate the open reference.
      ++open.next;
    }
  }
  return out;
}

}  // namespace common
