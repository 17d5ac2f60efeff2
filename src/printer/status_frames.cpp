#include "printer/status_frames.h"

#include <array>
#include <optional>

namespace printer {
namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr std::string_view FRAME_MARKS{"\x02\x03", 2};
constexpr std::size_t FRAMES = 3;
constexpr std::size_t READ_FRAMES = 2;  // the third holds nothing this reader needs
constexpr std::array<std::size_t, READ_FRAMES> MIN_FIELDS = {12, 11};

struct Field {
  std::size_t frame;
  std::size_t index;
};

// The flags that stop a label, in the order of their fields.
struct Flag {
  Field field;
  std::string_view problem;
};
constexpr std::array<Flag, 9> FLAGS = {{
    {{0, 1}, "paper-out"},
    {{0, 2}, "paused"},
    {{0, 5}, "buffer-full"},
    {{0, 7}, "partial-format"},
    {{0, 9}, "corrupt-ram"},
    {{0, 10}, "head-cold"},  // under temperature
    {{0, 11}, "head-hot"},   // over temperature
    {{1, 2}, "head-open"},
    {{1, 3}, "ribbon-out"},
}};
constexpr Field FORMATS_IN_BUFFER{0, 4};
constexpr Field LABELS_REMAINING{1, 8};

using Fields = std::vector<std::string_view>;

// answer = *( CR / LF / frame ), frame = STX *( %x00-01 / %x04-FF ) ETX
struct Frames {
  std::vector<std::string_view> complete;  // contents between STX and ETX
  bool broken = false;                     // no further bytes can mend it
};

Frames take_frames(std::string_view bytes) {
  Frames frames;
  std::size_t i = 0;
  while (i < bytes.size() && frames.complete.size() < FRAMES) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != STX) {
      frames.broken = true;
      return frames;
    }
    const std::size_t end = bytes.find_first_of(FRAME_MARKS, i + 1);
    if (end == std::string_view::npos) return frames;  // still open
    if (bytes[end] != ETX) {
      frames.broken = true;  // a frame opened inside a frame
      return frames;
    }
    frames.complete.push_back(bytes.substr(i + 1, end - i - 1));
    i = end + 1;
  }
  return frames;
}

Fields split(std::string_view frame) {
  Fields fields;
  for (;;) {
    const std::size_t comma = frame.find(',');
    fields.push_back(frame.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    frame.remove_prefix(comma + 1);
  }
}

bool is_flag(std::string_view field) { return field == "0" || field == "1"; }

std::optional<common::BigInt> count(std::string_view field) {
  return common::BigInt::from_decimal(field, false);
}

// Whether the frame at `position` carries its fields in their forms.
bool valid(std::size_t position, const Fields& fields) {
  if (fields.size() < MIN_FIELDS[position]) return false;
  for (const Flag& flag : FLAGS) {
    if (flag.field.frame == position && !is_flag(fields[flag.field.index])) return false;
  }
  for (const Field counted : {FORMATS_IN_BUFFER, LABELS_REMAINING}) {
    if (counted.frame == position && !count(fields[counted.index])) return false;
  }
  return true;
}

// Precondition: both frames valid.
PrinterState state_of(const std::array<Fields, READ_FRAMES>& frames) {
  PrinterState state;
  for (const Flag& flag : FLAGS) {
    if (frames[flag.field.frame][flag.field.index] == "1") state.problems.push_back(flag.problem);
  }
  state.formats_in_buffer = *count(frames[FORMATS_IN_BUFFER.frame][FORMATS_IN_BUFFER.index]);
  state.labels_remaining = *count(frames[LABELS_REMAINING.frame][LABELS_REMAINING.index]);
  return state;
}

StatusReading verdict(StatusReading::Verdict v) { return StatusReading{v, {}}; }

}  // namespace

StatusReading read_status(std::string_view bytes, bool ended) {
  using Verdict = StatusReading::Verdict;
  const Frames frames = take_frames(bytes);
  if (frames.broken) return verdict(Verdict::unreadable);
  std::array<Fields, READ_FRAMES> fields;
  for (std::size_t k = 0; k < READ_FRAMES && k < frames.complete.size(); ++k) {
    fields[k] = split(frames.complete[k]);
    if (!valid(k, fields[k])) return verdict(Verdict::unreadable);
  }
  if (frames.complete.size() == FRAMES || (ended && frames.complete.size() >= READ_FRAMES)) {
    return StatusReading{Verdict::answered, state_of(fields)};
  }
  if (!ended) return verdict(Verdict::partial);
  return verdict(bytes.empty() ? Verdict::silent : Verdict::unreadable);
}

}  // namespace printer
