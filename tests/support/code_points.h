// Texts written as code points, for tables whose cases name characters
// (including unpaired surrogates, which no narrow literal can hold).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace test_support {

// The WTF-8 text of these code points.
inline common::Text wtf8(const std::u32string& code_points) {
  common::Text text;
  for (const char32_t c : code_points) common::append_code_point(text, c);
  return text;
}

// The code points of a WTF-8 text.
inline std::u32string code_points(common::TextView text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(common::next_code_point(text, pos));
  return out;
}

// The strict reading that the defaults file gets: the bytes unchanged when
// they are well-formed UTF-8, nullopt for any ill-formed sequence.
inline std::optional<common::Text> decode_utf8_strict(std::string_view bytes) {
  if (!common::is_well_formed_utf8(bytes)) return std::nullopt;
  return common::Text(bytes);
}

}  // namespace test_support
