#include "reference/old_text.h"

#include <cstdint>

namespace reference {
namespace {

// One step of UTF-8 decoding: a code point and the bytes it took, or an
// ill-formed maximal subpart (`ok` false) and its length, at least 1.
struct Step {
  bool ok;
  char32_t code_point;
  std::size_t length;
};

// RFC 3629 section 4 (Unicode Table 3-7, well-formed byte sequences):
//   UTF8-2 = %xC2-DF UTF8-tail
//   UTF8-3 = %xE0 %xA0-BF UTF8-tail / %xE1-EC 2( UTF8-tail ) /
//            %xED %x80-9F UTF8-tail / %xEE-EF 2( UTF8-tail )
//   UTF8-4 = %xF0 %x90-BF 2( UTF8-tail ) / %xF1-F3 3( UTF8-tail ) /
//            %xF4 %x80-8F 2( UTF8-tail )
// Only the second byte has a range narrower than 80..BF; a sequence that
// breaks off is one maximal subpart up to the byte that does not fit.
Step decode_step(std::string_view bytes, std::size_t pos) {
  const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte_at(pos);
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
    if (lead == 0xE0) second_lo = 0xA0;  // overlong below U+0800
    if (lead == 0xED) second_hi = 0x9F;  // surrogates U+D800..U+DFFF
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
    const std::uint8_t b = byte_at(pos + k);
    if (b < lo || b > hi) return {false, 0, k};
    value = (value << 6) | (b & 0x3Fu);
  }
  return {true, value, tail_count + 1};
}

}  // namespace

Text decode_utf8_lenient(std::string_view bytes) {
  Text text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = decode_step(bytes, pos);
    text.push_back(step.ok ? step.code_point : REPLACEMENT_CHARACTER);
    pos += step.length;
  }
  return text;
}

std::optional<Text> decode_utf8_strict(std::string_view bytes) {
  Text text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = decode_step(bytes, pos);
    if (!step.ok) return std::nullopt;
    text.push_back(step.code_point);
    pos += step.length;
  }
  return text;
}

std::string encode_utf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      out.push_back('?');  // UTF-8 cannot carry it
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Text latin1_to_text(std::string_view bytes) {
  Text text;
  text.reserve(bytes.size());
  for (const char b : bytes) text.push_back(static_cast<unsigned char>(b));
  return text;
}

Text ascii_text(std::string_view ascii) { return latin1_to_text(ascii); }

}  // namespace reference
