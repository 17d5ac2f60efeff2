// Reading a ZPL printer's answer to its host status question (~HS): bytes
// in, the printer's state or a verdict out. Pure: no sockets, no clock, so
// that any bytes can be tried on it alone.
//
// The answer is three frames, each STX (0x02), comma-separated fields, ETX
// (0x03); only CR and LF stand outside them. The first frame carries at
// least 12 fields and the second at least 11; the third is not read.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/bigint.h"

namespace printer {

// The question, and the most of an answer that is ever held.
inline constexpr std::string_view STATUS_QUESTION = "~HS";
inline constexpr std::size_t STATUS_MAX_BYTES = 1024;

// What the printer's flags say, in the order of their fields.
struct PrinterState {
  std::vector<std::string_view> problems;  // codes such as "paper-out"; static texts
  common::BigInt formats_in_buffer;
  common::BigInt labels_remaining;
};

struct StatusReading {
  enum class Verdict {
    partial,     // more bytes may complete the answer (never when `ended`)
    answered,    // `state` holds the printer's word
    unreadable,  // bytes that no further bytes can make a valid answer
    silent,      // nothing arrived before the end
  };
  Verdict verdict = Verdict::partial;
  PrinterState state;
};

// Reads the bytes received so far. `ended`: no more will come (the printer
// closed or reset, or the time ran out); then two valid
// frames suffice and the verdict is never partial. Without `ended` the
// answer is complete once three frames are; bytes after the third frame are
// not looked at. An invalid first or second frame, or a byte other than CR
// and LF outside frames, is unreadable at once. Never throws but for
// std::bad_alloc.
[[nodiscard]] StatusReading read_status(std::string_view bytes, bool ended);

}  // namespace printer
