// The words of a status answer: every problem and warning code the agent
// can report, each spelled here once, in the order in which an answer lists
// them, and where the printer says each one: a flag of its host status, a
// bit of its extended status. The page-side module, the example page, the
// browser tests' printer, the fuzz writer and the docs carry the same lists;
// a test holds each of them to these. Adding a word is its place in the
// list and its enum, its flag or bit here, and its tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// A field of the host status (the answer to ~HS): its string (0 to 2) and
// its place in it, from 0.
struct HostField {
  std::size_t string;
  std::size_t index;
};
// The host status's flags that stop a label ("1"), in the order of their
// fields.
struct HostFlag {
  HostField field;
  Problem problem;
};
inline constexpr std::array<HostFlag, 9> HOST_FLAGS = {{
    {{0, 1}, Problem::paper_out},
    {{0, 2}, Problem::paused},
    {{0, 5}, Problem::buffer_full},
    {{0, 7}, Problem::partial_format},
    {{0, 9}, Problem::corrupt_ram},
    {{0, 10}, Problem::head_cold},  // under temperature
    {{0, 11}, Problem::head_hot},   // over temperature
    {{1, 2}, Problem::head_open},
    {{1, 3}, Problem::ribbon_out},
}};

// A bit of group 1 of the extended status (the answer to ~HQES).
template <typename Code>
struct StatusBit {
  std::uint32_t mask;
  Code code;
};
// The errors' bits. Any other bit, any bit of group 2, or the flag alone,
// is a fault the agent has no word for: printer_error.
inline constexpr std::array<StatusBit<Problem>, 10> ERROR_BITS = {{
    {0x1, Problem::paper_out},
    {0x2, Problem::ribbon_out},
    {0x4, Problem::head_open},
    {0x8, Problem::cutter_fault},
    {0x10, Problem::head_hot},
    {0x20, Problem::motor_hot},
    {0x40, Problem::head_fault},   // bad element
    {0x80, Problem::head_fault},   // not detected
    {0x200, Problem::head_fault},  // thermistor open
    {0x10000, Problem::paused},
}};
// The warnings' bits; the others are ignored.
inline constexpr std::array<StatusBit<Warning>, 4> WARNING_BITS = {{
    {0x1, Warning::calibrate_media},
    {0x2, Warning::clean_head},
    {0x4, Warning::replace_head},
    {0x8, Warning::paper_near_end},
}};

}  // namespace printer
