/*
 * Turns the raw bytes of a status answer into a PrinterState or a verdict. take_frames walks the
 * bytes, cuts out each STX…ETX frame and hands its text to take. take sends a frame holding the
 * extended title to extended, which parses its lines with mask and group, and checks any other
 * frame with valid as the next host status string. The Frames record gathers both answers and says
 * whether they are broken, usable or complete. read_status picks the verdict from it, and state_of
 * merges extended bits and host flags into words; each call parses the whole buffer afresh.
 */
#include "printer/status_frames.h"

#include <array>
#include <bitset>

#include "printer/status_words.h"

namespace printer {
namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
// Searched for together, so a frame ends at the first STX or ETX after its opening STX; finding
// STX first means a frame was opened inside a frame.
constexpr std::string_view FRAME_MARKS{"\x02\x03", 2};

// The host status.
constexpr std::size_t HOST_STRINGS = 3;
constexpr std::size_t USABLE_HOST_STRINGS = 2;  // the third holds nothing this reader needs
// Each bound covers the highest flag index of HOST_FLAGS in that string (11 in string 1, 3 in
// string 2), so state_of can index those flags without a size check.
constexpr std::array<std::size_t, USABLE_HOST_STRINGS> MIN_FIELDS = {12, 4};

constexpr HostField FORMATS_IN_BUFFER{0, 4};
// Index 8 lies beyond the 4 fields string 2 must have, so valid and state_of check the size before
// reading it.
constexpr HostField LABELS_REMAINING{1, 8};  // absent from the mobile printers' short string 2

// The extended answer.
constexpr std::string_view EXTENDED_TITLE = "PRINTER STATUS";
constexpr std::string_view ERRORS_LINE = "ERRORS:";
constexpr std::string_view WARNINGS_LINE = "WARNINGS:";
constexpr std::string_view SPACING = " \t";
constexpr std::string_view LINE_ENDS = "\r\n";
constexpr std::size_t GROUP_DIGITS = 8;

using Problems = std::bitset<PROBLEM_WORDS.size()>;
using Warnings = std::bitset<WARNING_WORDS.size()>;
using Fields = std::vector<std::string_view>;

void set(Problems& problems, Problem p) { problems.set(static_cast<std::size_t>(p)); }
void set(Warnings& warnings, Warning w) { warnings.set(static_cast<std::size_t>(w)); }

// Always returns at least one part; adjacent separators or one at an end give empty parts, e.g.
// "a,,b" gives "a", "", "b" and "" gives one empty part.
Fields split(std::string_view text, std::string_view separators) {
  Fields parts;
  for (;;) {
    const std::size_t at = text.find_first_of(separators);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// All-space text gives an empty view; "  x \t" gives "x".
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(SPACING);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACING) - first + 1);
}

bool is_flag(std::string_view field) { return field == "0" || field == "1"; }

// Nine digits at most keep the value below 10^9, inside uint32, so the loop cannot overflow; "007"
// gives 7, while "", "-1" or "+1" give nullopt.
std::optional<std::uint32_t> count(std::string_view field) {
  if (field.empty() || field.size() > COUNT_MAX_DIGITS) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Exactly eight hexadecimal digits, either case, so the value fits 32 bits; "0001000a" gives
// 0x1000A.
std::optional<std::uint32_t> group(std::string_view field) {
  if (field.size() != GROUP_DIGITS) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : field) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// One ERRORS: or WARNINGS: line after its name: flag, group 2, group 1.
struct Mask {
  bool flag = false;
  std::uint32_t group2 = 0;
  std::uint32_t group1 = 0;
};

// Empty words from runs of spaces or tabs are dropped; anything but exactly three words, a flag
// other than 0 or 1, or a malformed group gives nullopt.
std::optional<Mask> mask(std::string_view rest) {
  Fields words;
  for (const std::string_view word : split(rest, SPACING)) {
    if (!word.empty()) words.push_back(word);
  }
  if (words.size() != 3 || !is_flag(words[0])) return std::nullopt;
  const std::optional<std::uint32_t> group2 = group(words[1]);
  const std::optional<std::uint32_t> group1 = group(words[2]);
  if (!group2 || !group1) return std::nullopt;
  return Mask{words[0] == "1", *group2, *group1};
}

struct Extended {
  Problems problems;
  Warnings warnings;
};

// Nonblank lines may come in any order, but each of the three forms must appear exactly once; any
// other line fails the whole frame.
std::optional<Extended> extended(std::string_view text) {
  bool titled = false;
  std::optional<Mask> errors;
  std::optional<Mask> warnings;
  for (const std::string_view raw : split(text, LINE_ENDS)) {
    const std::string_view line = trimmed(raw);
    if (line.empty()) continue;
    if (line == EXTENDED_TITLE && !titled) {
      titled = true;
    } else if (line.starts_with(ERRORS_LINE) && !errors) {
      errors = mask(line.substr(ERRORS_LINE.size()));
      if (!errors) return std::nullopt;
    } else if (line.starts_with(WARNINGS_LINE) && !warnings) {
      warnings = mask(line.substr(WARNINGS_LINE.size()));
      if (!warnings) return std::nullopt;
    } else {
      return std::nullopt;  // a line of neither form, or one said twice
    }
  }
  if (!titled || !errors || !warnings) return std::nullopt;
  Extended e;
  // Gathers every mask of ERROR_BITS so that a set bit with no entry can be told apart below.
  std::uint32_t known = 0;
  for (const auto& bit : ERROR_BITS) {
    known |= bit.mask;
    // The bits say what is wrong, whatever the flag says.
    if ((errors->group1 & bit.mask) != 0) set(e.problems, bit.code);
  }
  // Errors "1 00000000 00000004" give head-open alone; "0 00000000 00000100" give printer-error,
  // since 0x100 has no entry; flag 1 with group 1 zero also gives printer-error.
  if ((errors->group1 & ~known) != 0 || errors->group2 != 0 ||
      (errors->flag && errors->group1 == 0)) {
    set(e.problems, Problem::printer_error);
  }
  // Only group 1 is read for warnings; its unlisted bits, group 2 and the flag set nothing.
  for (const auto& bit : WARNING_BITS) {
    if ((warnings->group1 & bit.mask) != 0) set(e.warnings, bit.code);
  }
  return e;
}

// Whether host status string `position` carries its fields in their forms.
bool valid(std::size_t position, const Fields& fields) {
  // The third string is accepted whatever its fields.
  if (position >= USABLE_HOST_STRINGS) return true;
  if (fields.size() < MIN_FIELDS[position]) return false;
  // The fields indexed here are present, since MIN_FIELDS was checked just above.
  for (const HostFlag& flag : HOST_FLAGS) {
    if (flag.field.string == position && !is_flag(fields[flag.field.index])) return false;
  }
  // Because of this check, state_of can take the counts as present whenever their fields exist.
  for (const HostField counted : {FORMATS_IN_BUFFER, LABELS_REMAINING}) {
    if (counted.string == position && counted.index < fields.size() &&
        !count(fields[counted.index])) {
      return false;
    }
  }
  return true;
}

// What the frames so far say.
struct Frames {
  bool broken = false;  // no further bytes can mend them
  std::optional<Extended> extended;
  std::vector<Fields> host;  // the host status strings, each valid
  [[nodiscard]] bool usable() const { return extended || host.size() >= USABLE_HOST_STRINGS; }
  // Needs the optional third string too, so a printer that sends two strings stays usable rather
  // than answered until the bytes end.
  [[nodiscard]] bool complete() const { return extended && host.size() == HOST_STRINGS; }
};

// Takes one frame's text into `frames`; false when it breaks the answer.
bool take(std::string_view text, Frames& frames) {
  // A second extended frame breaks the answer.
  if (text.find(EXTENDED_TITLE) != std::string_view::npos) {
    if (frames.extended) return false;
    frames.extended = extended(text);
    return frames.extended.has_value();
  }
  // host.size() is the next string's position, so host strings must arrive in order, with the
  // extended frame before, between or after them.
  if (frames.host.size() == HOST_STRINGS) return false;
  Fields fields = split(text, ",");
  if (!valid(frames.host.size(), fields)) return false;
  frames.host.push_back(std::move(fields));
  return true;
}

// answer = *( CR / LF / frame ), frame = STX *( %x00-01 / %x04-FF ) ETX
Frames take_frames(std::string_view bytes) {
  Frames frames;
  std::size_t i = 0;
  // Stops once complete, so later bytes are never looked at.
  while (i < bytes.size() && !frames.complete()) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // For a byte other than STX, end is i itself, so the check below marks it broken.
    const std::size_t end = c == STX ? bytes.find_first_of(FRAME_MARKS, i + 1) : i;
    // A frame with no closing mark yet is not broken: more bytes may close it.
    if (end == std::string_view::npos) return frames;  // still open
    // "\x02a\x02b\x03" finds STX at 2 before any ETX, so it is broken.
    if (c != STX || bytes[end] != ETX || !take(bytes.substr(i + 1, end - i - 1), frames)) {
      frames.broken = true;  // a stray byte, a frame opened inside a frame, a bad frame
      return frames;
    }
    i = end + 1;
  }
  return frames;
}

// Keeps the order of the list, so the words come in the order of status_words.h, each once.
template <std::size_t N>
std::vector<std::string_view> words(const std::bitset<N>& set,
                                    const std::array<std::string_view, N>& list) {
  std::vector<std::string_view> chosen;
  for (std::size_t k = 0; k < N; ++k) {
    if (set.test(k)) chosen.push_back(list[k]);
  }
  return chosen;
}

// Precondition: frames.usable().
PrinterState state_of(const Frames& frames) {
  Problems problems;
  Warnings warnings;
  PrinterState state;
  if (frames.extended) {
    problems |= frames.extended->problems;
    warnings |= frames.extended->warnings;
  }
  if (frames.host.size() >= USABLE_HOST_STRINGS) {
    for (const HostFlag& flag : HOST_FLAGS) {
      if (frames.host[flag.field.string][flag.field.index] == "1") set(problems, flag.problem);
    }
    // valid checked this field already, so count here always yields a number.
    state.formats_in_buffer = count(frames.host[FORMATS_IN_BUFFER.string][FORMATS_IN_BUFFER.index]);
    const Fields& labels = frames.host[LABELS_REMAINING.string];
    if (LABELS_REMAINING.index < labels.size()) {
      state.labels_remaining = count(labels[LABELS_REMAINING.index]);
    }
  }
  state.problems = words(problems, PROBLEM_WORDS);
  state.warnings = words(warnings, WARNING_WORDS);
  return state;
}

StatusReading verdict(StatusReading::Verdict v) { return StatusReading{v, {}}; }

}  // namespace

// The checks run in order: broken wins even over a usable answer. Ended bytes "\r\n" are not
// empty, so they are unreadable, not silent; so is an ended, still unclosed frame.
StatusReading read_status(std::string_view bytes, bool ended) {
  using Verdict = StatusReading::Verdict;
  const Frames frames = take_frames(bytes);
  if (frames.broken) return verdict(Verdict::unreadable);
  if (frames.complete() || (ended && frames.usable())) {
    return StatusReading{Verdict::answered, state_of(frames)};
  }
  if (frames.usable()) return StatusReading{Verdict::usable, state_of(frames)};
  if (!ended) return verdict(Verdict::partial);
  return verdict(bytes.empty() ? Verdict::silent : Verdict::unreadable);
}

}  // namespace printer
