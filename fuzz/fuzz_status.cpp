// The frame reader of the status answer on any bytes, judged by the rules
// the printer link relies on: the verdict on the bytes so far never goes
// back once it is given (reading stops there), the end of the answer never
// leaves it partial and never overturns a verdict, and an answer read back
// from the printer's state in its canonical frames gives that state again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "printer/status_frames.h"

namespace {

using printer::PrinterState;
using printer::read_status;
using printer::StatusReading;
using Verdict = StatusReading::Verdict;

// The problems in the order of their fields.
const std::vector<std::string_view> PROBLEMS = {"paper-out",      "paused",      "buffer-full",
                                                "partial-format", "corrupt-ram", "head-cold",
                                                "head-hot",       "head-open",   "ribbon-out"};

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "fuzz_status: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

bool same(const StatusReading& a, const StatusReading& b) {
  return a.verdict == b.verdict && a.state.problems == b.state.problems &&
         a.state.formats_in_buffer.to_string() == b.state.formats_in_buffer.to_string() &&
         a.state.labels_remaining.to_string() == b.state.labels_remaining.to_string();
}

bool has(const PrinterState& state, std::string_view problem) {
  return std::find(state.problems.begin(), state.problems.end(), problem) != state.problems.end();
}

// The state written as a printer writes it.
std::string frames_of(const PrinterState& s) {
  const auto f = [&](std::string_view p) {
    return has(s, p) ? std::string("1") : std::string("0");
  };
  return "\x02"
         "030," +
         f("paper-out") + "," + f("paused") + ",1245," + s.formats_in_buffer.to_string() + "," +
         f("buffer-full") + ",0," + f("partial-format") + ",000," + f("corrupt-ram") + "," +
         f("head-cold") + "," + f("head-hot") +
         "\x03\r\n\x02"
         "000,0," +
         f("head-open") + "," + f("ribbon-out") + ",0,2,6,0," + s.labels_remaining.to_string() +
         ",1,000\x03\r\n\x02\x03";
}

void judge_answer(const StatusReading& r, std::string_view input) {
  // In field order, each at most once: a subsequence of PROBLEMS.
  auto next = PROBLEMS.begin();
  for (const std::string_view p : r.state.problems) {
    next = std::find(next, PROBLEMS.end(), p);
    if (next == PROBLEMS.end()) fail("a problem out of order, twice or unknown", input);
    ++next;
  }
  if (r.state.formats_in_buffer.is_negative() || r.state.labels_remaining.is_negative()) {
    fail("a negative count", input);
  }
  if (!same(read_status(frames_of(r.state), false), r)) fail("the state does not read back", input);
  const std::size_t first = input.find_first_not_of("\r\n");
  if (first == std::string_view::npos || input[first] != '\x02') {
    fail("an answer that does not begin with a frame", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The link never holds more than the cap; a little beyond it shows
  // nothing new and keeps the walk over every prefix short.
  const std::string_view input(reinterpret_cast<const char*>(data),
                               std::min(size, printer::STATUS_MAX_BYTES + 64));
  std::size_t decided_at = input.size() + 1;
  StatusReading decided;
  for (std::size_t n = 0; n <= input.size(); ++n) {
    const std::string_view prefix = input.substr(0, n);
    const StatusReading open = read_status(prefix, false);
    const StatusReading ended = read_status(prefix, true);
    if (ended.verdict == Verdict::partial) fail("partial after the end", input);
    if (ended.verdict == Verdict::silent && !prefix.empty()) fail("silent after bytes", input);
    if (open.verdict == Verdict::silent) fail("silent before the end", input);
    if (open.verdict != Verdict::partial && !same(open, ended)) {
      fail("the end overturned a verdict", input);
    }
    if (ended.verdict == Verdict::answered) judge_answer(ended, prefix);
    if (decided_at <= input.size()) {
      if (!same(open, decided)) fail("a verdict changed with later bytes", input);
    } else if (open.verdict != Verdict::partial) {
      decided_at = n;
      decided = open;
    }
  }
  return 0;
}
