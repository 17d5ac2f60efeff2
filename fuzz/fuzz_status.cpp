// The frame reader of the status answers on any bytes, judged by the rules
// the printer link relies on: a final verdict on the bytes so far never
// goes back once it is given (reading stops there), a usable answer never
// falls back to waiting, the end of the answer never leaves it waiting and
// never overturns a verdict, and an answer read back from the printer's
// state in its canonical frames gives that state again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "printer/status_frames.h"
#include "printer/status_words.h"

namespace {

using printer::PrinterState;
using printer::PROBLEM_WORDS;
using printer::read_status;
using printer::StatusReading;
using printer::WARNING_WORDS;
using Verdict = StatusReading::Verdict;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "fuzz_status: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

bool same(const StatusReading& a, const StatusReading& b) {
  return a.verdict == b.verdict && a.state.problems == b.state.problems &&
         a.state.warnings == b.state.warnings &&
         a.state.formats_in_buffer == b.state.formats_in_buffer &&
         a.state.labels_remaining == b.state.labels_remaining;
}

bool has(const std::vector<std::string_view>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Each code at most once and in the order of its list.
template <typename List>
bool in_order(const std::vector<std::string_view>& codes, const List& list) {
  auto next = list.begin();
  for (const std::string_view code : codes) {
    next = std::find(next, list.end(), code);
    if (next == list.end()) return false;
    ++next;
  }
  return true;
}

std::string hex8(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The state written as a printer writes it, by the agent's own table of
// where each word is said (status_words.h): the extended frame, then the
// host status when the state has its counts (string 2 short without the
// labels remaining).
std::string frames_of(const PrinterState& s) {
  const auto said = [&](printer::Problem p) {
    return has(s.problems, PROBLEM_WORDS[static_cast<std::size_t>(p)]);
  };
  unsigned errors = 0;
  unsigned known = 0;
  for (const auto& bit : printer::ERROR_BITS) {
    known |= bit.mask;
    if (said(bit.code)) errors |= bit.mask;
  }
  // printer-error: the lowest bit that names no word.
  if (said(printer::Problem::printer_error)) errors |= (known + 1) & ~known;
  unsigned warnings = 0;
  for (const auto& bit : printer::WARNING_BITS) {
    if (has(s.warnings, WARNING_WORDS[static_cast<std::size_t>(bit.code)])) warnings |= bit.mask;
  }
  std::string text =
      "\x02\r\n  PRINTER STATUS\r\n    ERRORS:         " + std::string(errors ? "1 " : "0 ") +
      "00000000 " + hex8(errors) + "\r\n    WARNINGS:       " + (warnings ? "1 " : "0 ") +
      "00000000 " + hex8(warnings) + "\r\n\x03\r\n";
  if (!s.formats_in_buffer) return text;
  std::vector<std::string> host[2] = {
      {"030", "0", "0", "1245", std::to_string(*s.formats_in_buffer), "0", "0", "0", "000", "0",
       "0", "0"},
      {"000", "0", "0", "0", "0", "2", "6", "0"}};
  if (s.labels_remaining) {
    host[1].insert(host[1].end(), {std::to_string(*s.labels_remaining), "1", "000"});
  }
  for (const printer::HostFlag& flag : printer::HOST_FLAGS) {
    if (flag.field.string >= 2 || flag.field.index >= host[flag.field.string].size()) {
      fail("a host status flag of status_words.h outside the fields frames_of writes", {});
    }
    host[flag.field.string][flag.field.index] = said(flag.problem) ? "1" : "0";
  }
  for (const std::vector<std::string>& fields : host) {
    text += '\x02';
    for (std::size_t k = 0; k < fields.size(); ++k) text += (k == 0 ? "" : ",") + fields[k];
    text += "\x03\r\n";
  }
  return text + "\x02\x03";
}

void judge_state(const PrinterState& s, std::string_view input) {
  if (!in_order(s.problems, PROBLEM_WORDS)) fail("a problem out of order, twice or unknown", input);
  if (!in_order(s.warnings, WARNING_WORDS)) fail("a warning out of order, twice or unknown", input);
  for (const auto& n : {s.formats_in_buffer, s.labels_remaining}) {
    if (n && *n > 999999999u) fail("a count of more than nine digits", input);
  }
  if (!s.formats_in_buffer) {
    if (s.labels_remaining) fail("labels remaining without the host status", input);
    for (const std::string_view only_host :
         {"buffer-full", "partial-format", "corrupt-ram", "head-cold"}) {
      if (has(s.problems, only_host)) fail("a host status flag without the host status", input);
    }
  }
  const std::size_t first = input.find_first_not_of("\r\n");
  if (first == std::string_view::npos || input[first] != '\x02') {
    fail("an answer that does not begin with a frame", input);
  }
}

void judge_answer(const StatusReading& r, std::string_view input) {
  judge_state(r.state, input);
  if (!same(read_status(frames_of(r.state), true), r)) fail("the state does not read back", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The link never holds more than the cap; a little beyond it shows
  // nothing new and keeps the walk over every prefix short.
  const std::string_view input(reinterpret_cast<const char*>(data),
                               std::min(size, printer::STATUS_MAX_BYTES + 64));
  std::size_t decided_at = input.size() + 1;
  StatusReading decided;
  bool was_usable = false;
  for (std::size_t n = 0; n <= input.size(); ++n) {
    const std::string_view prefix = input.substr(0, n);
    const StatusReading open = read_status(prefix, false);
    const StatusReading ended = read_status(prefix, true);
    if (ended.verdict == Verdict::partial || ended.verdict == Verdict::usable) {
      fail("still waiting after the end", input);
    }
    if (ended.verdict == Verdict::silent && !prefix.empty()) fail("silent after bytes", input);
    if (open.verdict == Verdict::silent) fail("silent before the end", input);
    if (open.verdict == Verdict::usable) {
      judge_state(open.state, prefix);
      if (ended.verdict != Verdict::answered || ended.state.problems != open.state.problems ||
          ended.state.warnings != open.state.warnings ||
          ended.state.formats_in_buffer != open.state.formats_in_buffer ||
          ended.state.labels_remaining != open.state.labels_remaining) {
        fail("the end changed a usable answer", input);
      }
      was_usable = true;
    } else if (open.verdict == Verdict::partial && was_usable) {
      fail("a usable answer fell back to waiting", input);
    } else if (open.verdict != Verdict::partial && !same(open, ended)) {
      fail("the end overturned a verdict", input);
    }
    if (ended.verdict == Verdict::answered) judge_answer(ended, prefix);
    if (decided_at <= input.size()) {
      if (!same(open, decided)) fail("a verdict changed with later bytes", input);
    } else if (open.verdict != Verdict::partial && open.verdict != Verdict::usable) {
      decided_at = n;
      decided = open;
    }
  }
  return 0;
}
