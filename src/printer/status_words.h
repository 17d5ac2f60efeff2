// The words of a status answer: every problem and warning code the agent
// can report, each spelled here once, in the order in which an answer lists
// them. The page-side module, the example page and the docs carry the same
// lists; a test holds them equal to these.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace printer {

// What stops a label.
inline constexpr std::array<std::string_view, 13> PROBLEM_WORDS = {
    "paper-out", "paused",     "buffer-full",   "partial-format", "corrupt-ram",
    "head-cold", "head-hot",   "head-open",     "ribbon-out",     "cutter-fault",
    "motor-hot", "head-fault", "printer-error",
};

// Advice that does not stop a label.
inline constexpr std::array<std::string_view, 4> WARNING_WORDS = {
    "calibrate-media",
    "clean-head",
    "replace-head",
    "paper-near-end",
};

// Positions in the lists above, for the readers that set them.
enum class Problem : std::size_t {
  paper_out,
  paused,
  buffer_full,
  partial_format,
  corrupt_ram,
  head_cold,
  head_hot,
  head_open,
  ribbon_out,
  cutter_fault,
  motor_hot,
  head_fault,
  printer_error,
  count_,
};
enum class Warning : std::size_t {
  calibrate_media,
  clean_head,
  replace_head,
  paper_near_end,
  count_,
};
static_assert(static_cast<std::size_t>(Problem::count_) == PROBLEM_WORDS.size());
static_assert(static_cast<std::size_t>(Warning::count_) == WARNING_WORDS.size());

}  // namespace printer
