#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace common {
namespace {

std::uint8_t byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// The length of the leading run of well-formed UTF-8 from `pos`.
std::size_t well_formed_run(std::string_view bytes, std::size_t pos) {
  const std::size_t start = pos;
  while (pos < bytes.size()) {
    if (byte_at(bytes, pos) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8_step(bytes, pos);
    if (!step.ok) break;
    pos += step.length;
  }
  return pos - start;
}

}  // namespace

// RFC 3629 section 4 (Unicode Table 3-7, well-formed byte sequences):
//   UTF8-2 = %xC2-DF UTF8-tail
//   UTF8-3 = %xE0 %xA0-BF UTF8-tail / %xE1-EC 2( UTF8-tail ) /
//            %xED %x80-9F UTF8-tail / %xEE-EF 2( UTF8-tail )
//   UTF8-4 = %xF0 %x90-BF 2( UTF8-tail ) / %xF1-F3 3( UTF8-tail ) /
//            %xF4 %x80-8F 2( UTF8-tail )
// Only the second byte has a range narrower than 80..BF; a sequence that
// breaks off is one maximal subpart up to the byte that does not fit.
// WTF-8 widens ED's second byte to 80..BF.
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos, bool allow_surrogates) {
  const std::uint8_t lead = byte_at(bytes, pos);
  if (lead < 0x80) return {true, lead, 1};

  std::size_t tail_count = 0;
  std::uint8_t second_lo = 0x80;
  std::uint8_t second_hi = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    tail_count = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    tail_count = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) second_lo = 0xA0;                       // overlong below U+0800
    if (lead == 0xED && !allow_surrogates) second_hi = 0x9F;  // U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    tail_count = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) second_lo = 0x90;  // overlong below U+10000
    if (lead == 0xF4) second_hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {false, 0, 1};  // 80..BF stray tail, C0/C1 overlong, F5..FF
  }

  for (std::size_t k = 1; k <= tail_count; ++k) {
    const std::uint8_t lo = k == 1 ? second_lo : std::uint8_t{0x80};
    const std::uint8_t hi = k == 1 ? second_hi : std::uint8_t{0xBF};
    if (pos + k >= bytes.size()) return {false, 0, k};
    const std::uint8_t b = byte_at(bytes, pos + k);
    if (b < lo || b > hi) return {false, 0, k};
    value = (value << 6) | (b & 0x3Fu);
  }
  return {true, value, tail_count + 1};
}

Text decode_utf8_lenient(std::string_view bytes) {
  std::size_t pos = well_formed_run(bytes, 0);
  if (pos == bytes.size()) return Text(bytes);
  Text text;
  text.reserve(bytes.size() + 2 * REPLACEMENT_UTF8.size());
  text.append(bytes.substr(0, pos));
  while (pos < bytes.size()) {
    pos += decode_utf8_step(bytes, pos).length;  // the ill-formed subpart
    text.append(REPLACEMENT_UTF8);
    const std::size_t run = well_formed_run(bytes, pos);
    text.append(bytes.substr(pos, run));
    pos += run;
  }
  return text;
}

bool is_well_formed_utf8(std::string_view bytes) {
  return well_formed_run(bytes, 0) == bytes.size();
}

void append_code_point(Text& text, char32_t c) {
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    text.push_back(static_cast<char>(0xF0 | (c >> 18)));
    text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    text.append(REPLACEMENT_UTF8);  // not a code point
  }
}

char32_t next_code_point(TextView text, std::size_t& pos) {
  const Utf8Step step = decode_utf8_step(text, pos, true);
  pos += step.length;
  return step.ok ? step.code_point : REPLACEMENT_CHARACTER;
}

char32_t previous_code_point(TextView text, std::size_t& end) {
  // Back over at most three tail bytes to a lead whose sequence ends here.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (byte_at(text, start) & 0xC0) == 0x80) --start;
  const Utf8Step step = decode_utf8_step(text, start, true);
  if (step.ok && start + step.length == end) {
    end = start;
    return step.code_point;
  }
  --end;  // not WTF-8: the last byte alone
  return byte_at(text, end) < 0x80 ? byte_at(text, end) : REPLACEMENT_CHARACTER;
}

bool has_surrogate(TextView text) {
  // Only a surrogate has ED followed by A0..BF; ED never is a tail byte.
  const char* p = text.data();
  const char* const last = text.data() + text.size();
  while (p < last) {
    const void* found = std::memchr(p, 0xED, static_cast<std::size_t>(last - p));
    if (found == nullptr) return false;
    p = static_cast<const char*>(found) + 1;
    if (p < last && static_cast<std::uint8_t>(*p) >= 0xA0 && static_cast<std::uint8_t>(*p) <= 0xBF)
      return true;
  }
  return false;
}

std::string encode_utf8(TextView text) {
  if (!has_surrogate(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back('?');  // UTF-8 cannot carry it
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

Text latin1_to_text(std::string_view bytes) {
  Text text;
  text.reserve(bytes.size());
  for (const char b : bytes) append_code_point(text, static_cast<unsigned char>(b));
  return text;
}

namespace {

// Each byte that `keep` refuses as \xHH (lower-case hex), a backslash as
// \\ when `double_backslash`, all else as it is.
template <typename Keep>
std::string hex_escaped(std::string_view bytes, Keep keep, bool double_backslash) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && double_backslash) {
      out += "\\\\";
    } else if (keep(byte)) {
      out += c;
    } else {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string log_escaped(std::string_view bytes, Blanks blanks) {
  return hex_escaped(
      bytes,
      [blanks](unsigned char byte) {
        return (byte > 0x20 && byte < 0x7F) || (byte == ' ' && blanks == Blanks::kept);
      },
      true);
}

std::string ascii_only(std::string_view bytes) {
  return hex_escaped(
      bytes, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }, false);
}

std::string controls_escaped(std::string_view bytes) {
  return hex_escaped(
      bytes, [](unsigned char byte) { return byte >= 0x20 && byte != 0x7F; }, false);
}

std::string event_insert(std::string_view bytes) {
  static constexpr std::string_view CUT = "...";
  std::string insert;
  // Where a whole piece (a character, \xHH, \\) ends while the cut still fits.
  std::size_t fits = 0;
  const std::string ascii = ascii_only(bytes);
  for (std::size_t at = 0; at < ascii.size();) {
    std::size_t length = 1;
    if (ascii[at] == '\\' && at + 1 < ascii.size()) {
      length = ascii[at + 1] == 'x' && at + 3 < ascii.size() ? 4 : 2;
    }
    insert +=
        ascii[at] == '%' ? std::string_view("\\x25") : std::string_view(ascii).substr(at, length);
    at += length;
    if (insert.size() <= MAX_EVENT_INSERT_BYTES - CUT.size()) fits = insert.size();
    if (insert.size() > MAX_EVENT_INSERT_BYTES) {
      insert.resize(fits);
      insert += CUT;
      return insert;
    }
  }
  return insert;
}

std::string log_escaped_cut(std::string_view bytes, std::size_t max_bytes, Blanks blanks) {
  if (bytes.size() <= max_bytes) return log_escaped(bytes, blanks);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return log_escaped(bytes.substr(0, end), blanks) + "...";
}

}  // namespace common
