// The code-point text of the reference reader (see old_json.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reference {

// One element per code point. Unlike std::string (UTF-8) this can hold an
// unpaired surrogate (U+D800..U+DFFF), which JSON's "\ud800" escape yields.
using Text = std::u32string;
using TextView = std::u32string_view;

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes UTF-8 leniently: each maximal subpart of an ill-formed sequence
// (Unicode 15, section 3.9, "U+FFFD substitution of maximal subparts")
// becomes one U+FFFD. Encoded surrogates (ED A0..BF xx) are ill-formed.
[[nodiscard]] Text decode_utf8_lenient(std::string_view bytes);

// Decodes well-formed UTF-8 only; nullopt for any ill-formed sequence.
[[nodiscard]] std::optional<Text> decode_utf8_strict(std::string_view bytes);

// Encodes as UTF-8; a surrogate code point (paired or not: a Text never
// holds pairs, they are joined when read) becomes '?' (0x3F).
[[nodiscard]] std::string encode_utf8(TextView text);

// Each byte becomes one code point (ISO-8859-1), as HTTP header text is read.
[[nodiscard]] Text latin1_to_text(std::string_view bytes);

// ASCII-only shorthand for building texts from literals.
[[nodiscard]] Text ascii_text(std::string_view ascii);

}  // namespace reference
