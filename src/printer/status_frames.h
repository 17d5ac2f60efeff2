// Reading a ZPL printer's answers to its two status questions: bytes in,
// the printer's state or a verdict out. Pure: no sockets, no clock, so that
// any bytes can be tried on it alone; the waiting is the link's.
//
// Both answers come as frames, each STX (0x02), text, ETX (0x03); only CR
// and LF stand outside them. A frame whose text holds "PRINTER STATUS" is
// the extended answer (to ~HQES): its lines, CR or LF apart, are that
// title, an ERRORS: line and a WARNINGS: line, each a flag digit and two
// groups of eight hexadecimal digits (group 2, then group 1), and blank
// lines; spaces and tabs around and between them are free. The other
// frames are the host status (to ~HS), in order: string 1 with at least 12
// comma-separated fields, string 2 with at least 4 (the labels remaining
// are its ninth, when there), and an optional string 3 that is not read.
// The two answers may come in either order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace printer {

// The question, written in one piece (a printer that does not know ~HQES
// ignores it), and the most of an answer that is ever held.
inline constexpr std::string_view STATUS_QUESTION = "~HQES~HS";
inline constexpr std::size_t STATUS_MAX_BYTES = 1024;
// The most digits of a count: more than a printer holds, and few enough
// that a page can take the number as it is.
inline constexpr std::size_t COUNT_MAX_DIGITS = 9;

// What the printer said. The codes are the static texts of status_words.h,
// each once, in the order of those lists.
struct PrinterState {
  std::vector<std::string_view> problems;
  std::vector<std::string_view> warnings;
  // Only the host status gives them, and a short string 2 has no labels.
  std::optional<std::uint32_t> formats_in_buffer;
  std::optional<std::uint32_t> labels_remaining;
};

struct StatusReading {
  enum class Verdict {
    partial,     // no usable answer yet; more bytes may bring one (never when `ended`)
    usable,      // `state` holds a usable answer that more bytes may complete (never when `ended`)
    answered,    // `state` holds the printer's word
    unreadable,  // bytes that no further bytes can make a valid answer
    silent,      // nothing arrived before the end
  };
  Verdict verdict = Verdict::partial;
  PrinterState state;
};

// Reads the bytes received so far. The answer is complete (answered) once
// the extended frame and three host status strings are there; bytes after
// that are not looked at. It is usable once the extended frame, or two
// host status strings, are. `ended`: no more will come (the printer closed
// or reset, or the time ran out); then a usable answer is the answer, and
// the verdict is never partial nor usable. A frame that breaks its form, a
// second extended frame, a fourth host status string, a count of more than
// COUNT_MAX_DIGITS digits, or a byte other than CR and LF outside frames,
// is unreadable at once. Never throws but for std::bad_alloc.
[[nodiscard]] StatusReading read_status(std::string_view bytes, bool ended);

}  // namespace printer
