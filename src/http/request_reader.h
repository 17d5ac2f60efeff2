// The request head read from bytes alone, with no connection: the request
// line and the header lines up to the empty line that ends them, within the
// frame's limits. The caller feeds what it has received so far and learns
// whether the head is complete, still incomplete, or invalid; every part
// found is a view into the caller's bytes, which must outlive it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace http {

inline constexpr std::size_t MAX_LINE_BYTES = 65536;  // line end included
inline constexpr std::size_t MAX_HEADER_LINES = 100;  // the empty line included

enum class HeadStatus {
  complete,    // the head ends within the bytes; the body starts at `length`
  incomplete,  // more bytes are needed to decide
  invalid,     // the head cannot be served; `error` says how it is answered
};

// One header line: `name` and `value` as the line holds them (the value
// without its leading blanks and tabs and its line end). A continuation
// line (obs-fold) has `continuation` set and its text, without its leading
// blanks and tabs, as `value`; it belongs to the field before it.
struct HeaderField {
  std::string_view name;
  std::string_view value;
  bool continuation = false;
};

// The parts found so far. After `invalid`, `method`, `target` and `version`
// are set when the request line was valid (a header fault), empty when the
// fault is the request line's.
struct RequestHead {
  std::string_view method;
  std::string_view target;  // after the leading-slash reduction
  std::string_view version;
  std::vector<HeaderField> fields;  // in the order of the lines
  std::size_t length = 0;           // complete: the bytes of the head
  int error = 0;                    // invalid: the standard error's code, 0 for no answer
  std::string_view explanation;     // invalid: its message, empty for the code's phrase
};

// Reads the head at the start of `bytes`. `ended` says that the peer has
// ended its sending side after them: an unfinished last line is then a
// line, and the end of the bytes ends the header lines (as an empty line
// does), so the result is never `incomplete`. Every prefix of a head that
// is complete or invalid is incomplete (unless `ended`), never invalid.
// Reuses `head`'s storage; allocates only for the list of fields.
HeadStatus read_request_head(std::string_view bytes, bool ended, RequestHead& head);

}  // namespace http
