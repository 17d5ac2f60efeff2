// The frame reader of the status answers, on bytes alone.
#include "printer/status_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using printer::read_status;
using printer::StatusReading;
using Verdict = StatusReading::Verdict;
using Codes = std::vector<std::string_view>;

// String 1 of the host status: twelve fields between STX and ETX, with CRLF after. The tests below
// read these fields: 1 paper out, 2 paused, 4 the count of formats in the buffer (zero-padded, so
// "012" reads as 12), 5 buffer full, 7 partial format, 9 corrupt RAM, 10 head cold and 11 head
// hot. Every flag here is 0.
const std::string FIRST =
    "\x02"
    "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n";
// String 2 has eleven fields: 2 head open, 3 ribbon out, 8 labels remaining ("00000345" reads as
// 345). Four fields are the fewest the reader takes, and then the label count is null. Three
// fields are unreadable.
const std::string SECOND =
    "\x02"
    "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n";
// No test here reads the fields of string 3. On an open connection, its ETX is what completes the
// host status.
const std::string THIRD =
    "\x02"
    "1234,0\x03\r\n";
// The three host strings, complete and in order. Without an extended frame, this reads as usable
// while the connection is open and as answered once it has ended.
const std::string HOST = FIRST + SECOND + THIRD;
// A mobile printer's string 2: eight fields, and no string 3.
const std::string SHORT_SECOND =
    "\x02"
    "000,0,0,0,0,2,6,0\x03\r\n";

// The extended answer as printers lay it out: padded lines, trailing spaces.
std::string extended(const std::string& errors, const std::string& warnings) {
  // The extended frame opens with STX and CRLF and holds a title line, an ERRORS line and a
  // WARNINGS line. Each of the last two carries a flag and two groups of eight hex digits. The
  // frame closes with ETX and CRLF.
  return "\x02\r\n  PRINTER STATUS                            \r\n"
         "    ERRORS:         " +
         errors + "     \r\n    WARNINGS:       " + warnings + "     \r\n\x03\r\n";
}
// All zeros: no problem and no warning. Alone it gives null counts, because counts come only from
// the host status.
const std::string IDLE = extended("0 00000000 00000000", "0 00000000 00000000");
// The whole answer: the extended frame first, then the host status. It is answered at once, with
// counts 0/0.
const std::string READY = IDLE + HOST;

// Group 2 is printed before group 1, each as eight upper-case hex digits. For example,
// errors_with(0x5) gives ERRORS "1 00000000 00000005" and zero warnings.
std::string errors_with(unsigned group1, unsigned group2 = 0, int flag = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%d %08X %08X", flag, group2, group1);
  return extended(text, "0 00000000 00000000");
}
// The warning flag is always 1 here, and the errors stay all zero.
std::string warnings_with(unsigned group1) {
  char text[32];
  std::snprintf(text, sizeof text, "1 00000000 %08X", group1);
  return extended("0 00000000 00000000", text);
}

// The host status with the field at `index` of string `string` (0 or 1)
// replaced.
std::string with_field(std::size_t string, std::size_t index, const std::string& value) {
  std::string text = string == 0 ? FIRST : SECOND;
  // Position 1 skips the STX. Each pass then moves past one comma. For index 2 of FIRST, begin
  // goes 1 → 5 → 7, the field ends at the comma at 8, and the paused flag is replaced.
  std::size_t begin = 1;
  for (std::size_t i = 0; i < index; ++i) begin = text.find(',', begin) + 1;
  // The last field of a string ends at ETX rather than at a comma.
  const std::size_t end = text.find_first_of(",\x03", begin);
  text.replace(begin, end - begin, value);
  return string == 0 ? text + SECOND + THIRD : FIRST + text + THIRD;
}

// This turns the verdict into a word so that a failed expectation prints something readable. The
// "?" stands for a value outside the five cases.
std::string name(Verdict v) {
  switch (v) {
    case Verdict::partial:
      return "partial";
    case Verdict::usable:
      return "usable";
    case Verdict::answered:
      return "answered";
    case Verdict::unreadable:
      return "unreadable";
    case Verdict::silent:
      return "silent";
  }
  return "?";
}

// Formats in the buffer, then labels remaining, with "null" where the answer carried no such
// field. The mobile short form, for example, gives "0/null".
std::string counts(const StatusReading& r) {
  const auto one = [](const std::optional<std::uint32_t>& n) {
    return n ? std::to_string(*n) : std::string("null");
  };
  return one(r.state.formats_in_buffer) + "/" + one(r.state.labels_remaining);
}

// Each host-status flag set to "1" must yield exactly its own problem and nothing else.
TEST(StatusFrames, EachHostStatusFlagIsItsProblem) {
  struct Case {
    std::size_t string;
    std::size_t index;
    std::string problem;
  };
  const Case cases[] = {
      {0, 1, "paper-out"},      {0, 2, "paused"},      {0, 5, "buffer-full"},
      {0, 7, "partial-format"}, {0, 9, "corrupt-ram"}, {0, 10, "head-cold"},
      {0, 11, "head-hot"},      {1, 2, "head-open"},   {1, 3, "ribbon-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    // IDLE is prepended so that the verdict is already answered on an open connection.
    const StatusReading set = read_status(IDLE + with_field(c.string, c.index, "1"), false);
    ASSERT_EQ(name(set.verdict), "answered");
    EXPECT_EQ(set.state.problems, Codes{c.problem});
    // Flag fields take only "0" or "1": "2", an empty field and "01" are all refused. Without the
    // extended frame and before the end, a bad flag still makes the whole answer unreadable at
    // once, without waiting.
    for (const char* bad : {"2", "", "01"}) {
      EXPECT_EQ(name(read_status(with_field(c.string, c.index, bad), false).verdict), "unreadable");
    }
  }
  // Fields that are no flag of a problem may hold anything.
  for (const auto& [string, index] :
       {std::pair{0, 0}, {0, 3}, {0, 6}, {0, 8}, {1, 0}, {1, 1}, {1, 4}, {1, 9}, {1, 10}}) {
    // This list leaves out the two count fields (0:4 and 1:8); the Verdicts cases hold those to
    // strict digits. The ended flag is true because no extended frame comes.
    SCOPED_TRACE(std::to_string(string) + ":" + std::to_string(index));
    const StatusReading r = read_status(
        with_field(static_cast<std::size_t>(string), static_cast<std::size_t>(index), "x 9"), true);
    EXPECT_EQ(name(r.verdict), "answered");
    EXPECT_TRUE(r.state.problems.empty());
  }
}

// Bits of error group 1 map to named problems. Bits 0x40, 0x80 and 0x200 all give head-fault, and
// it appears once even when several are set. A bit with no word, any bit of group 2, or the flag
// with no bits gives printer-error. Bits count even when the flag is 0. The list keeps a fixed
// order, not bit order: 0x10005 gives paper-out, paused, head-open.
TEST(StatusFrames, EachErrorBitIsItsProblem) {
  struct Case {
    unsigned group1;
    unsigned group2;
    int flag;
    Codes problems;
  };
  const Case cases[] = {
      {0x1, 0, 1, {"paper-out"}},
      {0x2, 0, 1, {"ribbon-out"}},
      {0x4, 0, 1, {"head-open"}},
      {0x8, 0, 1, {"cutter-fault"}},
      {0x10, 0, 1, {"head-hot"}},
      {0x20, 0, 1, {"motor-hot"}},
      {0x40, 0, 1, {"head-fault"}},
      {0x80, 0, 1, {"head-fault"}},
      {0x200, 0, 1, {"head-fault"}},
      {0x2C0, 0, 1, {"head-fault"}},  // one word for the three
      {0x10000, 0, 1, {"paused"}},
      {0x100, 0, 1, {"printer-error"}},  // a bit without a word
      {0x80000000, 0, 1, {"printer-error"}},
      {0, 0x1, 1, {"printer-error"}},  // group 2
      {0, 0, 1, {"printer-error"}},    // the flag alone
      {0, 0, 0, {}},
      {0x5, 0, 0, {"paper-out", "head-open"}},  // bits without the flag still count
      {0x10005, 0, 1, {"paper-out", "paused", "head-open"}},
      {0xFFFFFFFF,
       0xFFFFFFFF,
       1,
       {"paper-out", "paused", "head-hot", "head-open", "ribbon-out", "cutter-fault", "motor-hot",
        "head-fault", "printer-error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group1) + " " + std::to_string(c.group2));
    // The extended frame alone is answered only because the connection has ended.
    const StatusReading r = read_status(errors_with(c.group1, c.group2, c.flag), true);
    ASSERT_EQ(name(r.verdict), "answered");
    EXPECT_EQ(r.state.problems, c.problems);
    EXPECT_TRUE(r.state.warnings.empty());
    // No host status came, so both counts stay null.
    EXPECT_EQ(counts(r), "null/null");
  }
}

// Only the four lowest bits of warning group 1 name a warning, and the rest are dropped. No
// warning bit ever adds a problem.
TEST(StatusFrames, EachWarningBitIsItsWarning) {
  struct Case {
    unsigned group1;
    Codes warnings;
  };
  const Case cases[] = {
      {0x1, {"calibrate-media"}},
      {0x2, {"clean-head"}},
      {0x4, {"replace-head"}},
      {0x8, {"paper-near-end"}},
      {0x9, {"calibrate-media", "paper-near-end"}},
      {0xFFFFFFF0, {}},  // the others are ignored
      {0xFFFFFFFF, {"calibrate-media", "clean-head", "replace-head", "paper-near-end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group1);
    // Both forms are present, so an open connection is already answered.
    const StatusReading r = read_status(warnings_with(c.group1) + HOST, false);
    ASSERT_EQ(name(r.verdict), "answered");
    EXPECT_EQ(r.state.warnings, c.warnings);
    EXPECT_TRUE(r.state.problems.empty()) << "a warning made a problem";
  }
}

// Problems from both forms merge into one list. Paper-out, reported by both, appears once, and the
// order is the same fixed order, not the order of arrival.
TEST(StatusFrames, BothAnswersInOneListInItsOrder) {
  // Head open from the extended answer, paper out from both, head cold
  // from the host status alone.
  const StatusReading r = read_status(errors_with(0x5) +
                                          "\x02"
                                          "030,1,0,1245,000,0,0,0,000,0,1,0\x03\r\n" +
                                          SECOND,
                                      true);
  ASSERT_EQ(name(r.verdict), "answered");
  EXPECT_EQ(r.state.problems, (Codes{"paper-out", "head-cold", "head-open"}));
  // The host status comes before the extended frame here. Its counts, padded with zeros, still
  // read as numbers: 12 and 345.
  const StatusReading counted = read_status(
      "\x02"
      "030,0,0,1245,012,0,0,0,000,0,0,0\x03\r\n"
      "\x02"
      "000,0,0,0,0,2,6,0,00000345,1,000\x03\r\n" +
          THIRD + IDLE,
      false);
  ASSERT_EQ(name(counted.verdict), "answered");
  EXPECT_EQ(counts(counted), "12/345");
}

// As these cases show, "ended" means the peer has closed. Partial means nothing decidable has come
// yet. Usable means one complete form has come on an open connection. Answered is final. Silent
// means the peer closed without sending a byte. Unreadable covers any framing or field that breaks
// the rules.
TEST(StatusFrames, Verdicts) {
  struct Case {
    std::string name;
    std::string bytes;
    bool ended;
    std::string verdict;
    std::string counts = "";  // of an answer: formats/labels
  };
  // Counts take at most nine ASCII digits. Ten digits fail even when all of them are zeros.
  const std::string nine(9, '9');
  const Case cases[] = {
      {"both", READY, false, "answered", "0/0"},
      {"both, the host status first", HOST + IDLE, false, "answered", "0/0"},
      {"both, bytes after them not looked at", READY + "garbage\x02", false, "answered", "0/0"},
      {"the extended answer alone, open", IDLE, false, "usable", "null/null"},
      {"the extended answer alone, ended", IDLE, true, "answered", "null/null"},
      {"the extended answer and one host string, ended", IDLE + FIRST, true, "answered",
       "null/null"},
      {"the host status alone, open", HOST, false, "usable", "0/0"},
      {"the host status alone, ended", HOST, true, "answered", "0/0"},
      {"two host strings, open", FIRST + SECOND, false, "usable", "0/0"},
      {"two host strings and an open third, ended", FIRST + SECOND + "\x02" + "12", true,
       "answered", "0/0"},
      {"the mobile short form", FIRST + SHORT_SECOND, true, "answered", "0/null"},
      {"the mobile short form with the extended answer", IDLE + FIRST + SHORT_SECOND, true,
       "answered", "0/null"},
      {"string 2 of four fields",
       FIRST + "\x02"
               "000,0,1,1\x03",
       true, "answered", "0/null"},
      {"string 2 of three fields",
       FIRST + "\x02"
               "000,0,1\x03",
       true, "unreadable"},
      {"string 1 of eleven fields",
       "\x02"
       "030,0,0,1245,000,0,0,0,000,0,0\x03" +
           SECOND,
       true, "unreadable"},
      {"nine digits", with_field(1, 8, nine), true, "answered", "0/999999999"},
      {"ten digits", with_field(1, 8, nine + "9"), false, "unreadable"},
      {"ten digits of formats", with_field(0, 4, "0000000000"), false, "unreadable"},
      {"a count with a sign", with_field(0, 4, "+1"), false, "unreadable"},
      {"a count with a space", with_field(1, 8, " 1"), false, "unreadable"},
      {"an empty count", with_field(1, 8, ""), false, "unreadable"},
      {"a count in other digits", with_field(0, 4, "\xd9\xa1"), false, "unreadable"},
      {"no line ends",
       "\x02"
       "030,0,0,1245,000,0,0,0,000,0,0,0\x03\x02"
       "000,0,0,0,0,2,6,0,00000000,1,000\x03\x02\x03"
       "\x02PRINTER STATUS\nERRORS: 0 00000000 00000000\nWARNINGS: 0 00000000 00000000\x03",
       false, "answered", "0/0"},
      {"tabs, LF only, blank lines, lower case",
       "\x02\n\n\tPRINTER STATUS\t\n\n\tERRORS:\t1\t00000000\t0000000a\n\n"
       "WARNINGS:0 00000000 00000000\n\x03" +
           HOST,
       false, "answered", "0/0"},
      {"nothing, open", "", false, "partial"},
      {"nothing, ended", "", true, "silent"},
      {"line ends only, open", "\r\n\r\n", false, "partial"},
      {"line ends only, ended", "\r\n", true, "unreadable"},
      {"one host string, ended", FIRST, true, "unreadable"},
      {"an open extended frame, ended", IDLE.substr(0, 30), true, "unreadable"},
      {"another protocol", "HTTP/1.1 400 Bad Request\r\n", false, "unreadable"},
      {"the question printed back as text", "~HQES~HS", false, "unreadable"},
      {"a space between frames", FIRST + " " + SECOND + THIRD, false, "unreadable"},
      {"a frame in a frame",
       "\x02"
       "030\x02" +
           READY,
       false, "unreadable"},
      {"ETX outside a frame", "\x03" + READY, false, "unreadable"},
      {"a fourth host string", HOST + FIRST, false, "unreadable"},
      {"a second extended frame", IDLE + FIRST + SECOND + IDLE, false, "unreadable"},
      {"a bad first string before the rest came",
       "\x02"
       "030,5\x03",
       false, "unreadable"},
      {"the title alone", "\x02PRINTER STATUS\x03", true, "unreadable"},
      {"no WARNINGS: line", "\x02PRINTER STATUS\r\nERRORS: 0 00000000 00000000\r\n\x03", true,
       "unreadable"},
      {"no ERRORS: line", "\x02PRINTER STATUS\r\nWARNINGS: 0 00000000 00000000\r\n\x03", true,
       "unreadable"},
      {"ERRORS: twice",
       "\x02PRINTER STATUS\nERRORS: 0 00000000 00000000\nERRORS: 0 00000000 00000000\n"
       "WARNINGS: 0 00000000 00000000\x03",
       true, "unreadable"},
      {"a flag of 2", extended("2 00000000 00000000", "0 00000000 00000000"), true, "unreadable"},
      {"a group of seven digits", extended("1 00000000 0000001", "0 00000000 00000000"), true,
       "unreadable"},
      {"a group of nine digits", extended("1 00000000 000000001", "0 00000000 00000000"), true,
       "unreadable"},
      {"a group that is not hexadecimal", extended("0 00000000 00000000", "1 00000000 0000000G"),
       true, "unreadable"},
      {"a group missing", extended("1 00000001", "0 00000000 00000000"), true, "unreadable"},
      {"a fourth number", extended("1 00000000 00000001 0", "0 00000000 00000000"), true,
       "unreadable"},
      {"the groups run together", extended("1 0000000000000001", "0 00000000 00000000"), true,
       "unreadable"},
      {"both forms in one frame",
       "\x02PRINTER STATUS\r\n030,0,0,1245,000,0,0,0,000,0,0,0\r\nERRORS: 0 00000000 00000000\r\n"
       "WARNINGS: 0 00000000 00000000\x03",
       true, "unreadable"},
      {"a line of another kind", extended("0 00000000 00000000", "0 00000000 00000000 x\r\nX"),
       true, "unreadable"},
      {"a bad extended frame after a good host status", HOST + errors_with(0).replace(40, 1, "Z"),
       true, "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusReading r = read_status(c.bytes, c.ended);
    EXPECT_EQ(name(r.verdict), c.verdict);
    // Counts are compared only where a case names them, which is never for a verdict without a
    // reading.
    if (!c.counts.empty()) {
      EXPECT_EQ(counts(r), c.counts);
    }
  }
}

// The reader decides on what has come so far: every prefix of a good
// answer waits, for a usable answer once the extended frame is complete
// and for the whole from then on, and once the third host string is
// complete nothing that follows changes the verdict.
TEST(StatusFrames, EveryPrefixWaitsForMore) {
  // Size minus 2 drops only the CRLF after the ETX. The prefix of this length is therefore the
  // first one that ends with the extended frame's ETX, and it is usable from there on.
  const std::size_t usable = IDLE.size() - 2;  // its ETX
  // Likewise, this is the first prefix that ends with string 3's ETX. The Verdicts case with
  // trailing garbage covers the bytes after it.
  const std::size_t complete = READY.size() - 2;
  for (std::size_t n = 0; n <= complete; ++n) {
    SCOPED_TRACE(n);
    const std::string due = n < usable ? "partial" : n < complete ? "usable" : "answered";
    EXPECT_EQ(name(read_status(std::string_view(READY).substr(0, n), false).verdict), due);
  }
}

}  // namespace
