// Text as the agent handles it: UTF-8 bytes in a std::string, and the
// conversions at the edges (request bodies, the defaults file, header
// lines, the printer's wire).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// WTF-8: UTF-8 that may also hold an encoded unpaired surrogate
// (ED A0..BF 80..BF), which JSON's "\ud800" escape yields. A surrogate pair
// is always stored as the one code point it stands for, never as two
// encoded halves, so equal texts are equal bytes. Views point into a Text
// (or other WTF-8 bytes) that outlives them.
using Text = std::string;
using TextView = std::string_view;

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
inline constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
// The UTF-8 byte-order mark, as some editors write it at the start of a file.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// One step of UTF-8 decoding at a position before the end: a code point and
// the bytes it took, or an ill-formed maximal subpart (`ok` false) and its
// length, at least 1 (Unicode 15, section 3.9, "U+FFFD substitution of
// maximal subparts"). Encoded surrogates are ill-formed unless
// `allow_surrogates` (WTF-8).
struct Utf8Step {
  bool ok;
  char32_t code_point;
  std::size_t length;
};
[[nodiscard]] Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos,
                                        bool allow_surrogates = false);

// Decodes UTF-8 leniently: each maximal subpart of an ill-formed sequence
// becomes one U+FFFD. Encoded surrogates are ill-formed.
[[nodiscard]] Text decode_utf8_lenient(std::string_view bytes);

// Well-formed UTF-8 (no encoded surrogate) only.
[[nodiscard]] bool is_well_formed_utf8(std::string_view bytes);

// Appends the WTF-8 form of a code point (a surrogate as three bytes).
// The caller joins pairs first.
void append_code_point(Text& text, char32_t c);
// The code point that starts at `pos` (before the end) and moves `pos`
// past it; bytes that are not WTF-8 give U+FFFD for each maximal subpart.
[[nodiscard]] char32_t next_code_point(TextView text, std::size_t& pos);
// The code point that ends at `end` (after the start) and moves `end` to
// its first byte.
[[nodiscard]] char32_t previous_code_point(TextView text, std::size_t& end);

// Whether the text holds an encoded surrogate, which UTF-8 cannot carry.
[[nodiscard]] bool has_surrogate(TextView text);
// The UTF-8 form: every surrogate becomes '?' (0x3F), all else is unchanged.
[[nodiscard]] std::string encode_utf8(TextView text);

// How a value from outside is written into a line of the service log, so
// that every record stays one line of printable ASCII for any reader: each
// byte outside 0x21..0x7E as \xHH (lower-case hex), the backslash as \\,
// everything else as it is. No value can then hold a line end (CR, LF,
// U+0085, U+2028, U+2029), reorder what a person sees (U+202E), slip
// invalid UTF-8 through, nor imitate an escape. With `Blanks::kept` a space
// stays a space: only for text that ends the line, where no field follows.
enum class Blanks { escaped, kept };
[[nodiscard]] std::string log_escaped(std::string_view bytes, Blanks blanks = Blanks::escaped);

// Every byte outside 0x20..0x7E as \xHH, all else (a blank, a backslash)
// as it is: the service log's writer passes each whole line through it, so
// that a line holding the system's own text (localised on Windows) is
// ASCII too. Text that log_escaped wrote passes unchanged.
[[nodiscard]] std::string ascii_only(std::string_view bytes);

// Every control character (below 0x20, and 0x7F) as \xHH, all else as it
// is: how a console line shows a value from outside, so that a line break
// in it cannot start a line of its own while UTF-8 still shows as text.
[[nodiscard]] std::string controls_escaped(std::string_view bytes);

// log_escaped of at most `max_bytes` of `bytes`, cut where a UTF-8
// character begins, then "..." when something was cut.
[[nodiscard]] std::string log_escaped_cut(std::string_view bytes, std::size_t max_bytes,
                                          Blanks blanks = Blanks::escaped);

// An event's insert (platform/event_log.h) as the Event Log gets it: the
// text as the service log's writer passes it (ascii_only), with each '%'
// as \x25 too, since Event Viewer would read "%%1" in an insert as a
// reference to a parameter message; cut at MAX_EVENT_INSERT_BYTES of the
// escaped text, where no escape is split, then "...". Callers give the
// pieces of their log line, values from outside already log_escaped.
inline constexpr std::size_t MAX_EVENT_INSERT_BYTES = 1024;
[[nodiscard]] std::string event_insert(std::string_view bytes);

// Each byte becomes one code point (ISO-8859-1), as HTTP header text is read.
[[nodiscard]] Text latin1_to_text(std::string_view bytes);

}  // namespace common
