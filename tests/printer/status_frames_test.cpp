// The frame reader of the status answer, on bytes alone.
#include "printer/status_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using printer::read_status;
using printer::StatusReading;
using Verdict = StatusReading::Verdict;

const std::string FIRST =
    "\x02"
    "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n";
const std::string SECOND =
    "\x02"
    "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n";
const std::string THIRD =
    "\x02"
    "1234,0\x03\r\n";
const std::string READY = FIRST + SECOND + THIRD;

// `answer` with the field at `index` of frame `frame` (0 or 1) replaced.
std::string with_field(std::size_t frame, std::size_t index, const std::string& value) {
  std::string text = frame == 0 ? FIRST : SECOND;
  std::size_t begin = 1;
  for (std::size_t i = 0; i < index; ++i) begin = text.find(',', begin) + 1;
  const std::size_t end = text.find_first_of(",\x03", begin);
  text.replace(begin, end - begin, value);
  return frame == 0 ? text + SECOND + THIRD : FIRST + text + THIRD;
}

std::string name(Verdict v) {
  switch (v) {
    case Verdict::partial:
      return "partial";
    case Verdict::answered:
      return "answered";
    case Verdict::unreadable:
      return "unreadable";
    case Verdict::silent:
      return "silent";
  }
  return "?";
}

TEST(StatusFrames, EachFlagIsItsProblem) {
  struct Case {
    std::size_t frame;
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
    const StatusReading set = read_status(with_field(c.frame, c.index, "1"), false);
    ASSERT_EQ(name(set.verdict), "answered");
    EXPECT_EQ(set.state.problems, std::vector<std::string_view>{c.problem});
    EXPECT_EQ(name(read_status(with_field(c.frame, c.index, "2"), false).verdict), "unreadable");
    EXPECT_EQ(name(read_status(with_field(c.frame, c.index, ""), false).verdict), "unreadable");
    EXPECT_EQ(name(read_status(with_field(c.frame, c.index, "01"), false).verdict), "unreadable");
  }
  // Fields that are no flag of a problem may hold anything.
  for (const auto& [frame, index] :
       {std::pair{0, 0}, {0, 3}, {0, 6}, {0, 8}, {1, 0}, {1, 1}, {1, 4}, {1, 9}, {1, 10}}) {
    SCOPED_TRACE(std::to_string(frame) + ":" + std::to_string(index));
    const StatusReading r = read_status(
        with_field(static_cast<std::size_t>(frame), static_cast<std::size_t>(index), "x 9"), false);
    EXPECT_EQ(name(r.verdict), "answered");
    EXPECT_TRUE(r.state.problems.empty());
  }
}

TEST(StatusFrames, ProblemsInFieldOrderAndCounts) {
  std::string answer =
      "\x02"
      "030,1,1,1245,012,1,0,1,000,1,1,1\x03\r\n"
      "\x02"
      "000,0,1,1,0,2,6,0,00000345,1,000\x03\r\n" +
      THIRD;
  const StatusReading r = read_status(answer, false);
  ASSERT_EQ(name(r.verdict), "answered");
  const std::vector<std::string_view> all = {"paper-out",      "paused",      "buffer-full",
                                             "partial-format", "corrupt-ram", "head-cold",
                                             "head-hot",       "head-open",   "ribbon-out"};
  EXPECT_EQ(r.state.problems, all);
  EXPECT_EQ(r.state.formats_in_buffer.to_string(), "12");
  EXPECT_EQ(r.state.labels_remaining.to_string(), "345");
  const std::string long_count(600, '9');
  const StatusReading big = read_status(with_field(1, 8, long_count), false);
  ASSERT_EQ(name(big.verdict), "answered");
  EXPECT_EQ(big.state.labels_remaining.to_string(), long_count);
}

TEST(StatusFrames, VerdictsOnWholeAnswers) {
  struct Case {
    std::string name;
    std::string bytes;
    bool ended;
    std::string verdict;
  };
  const Case cases[] = {
      {"ready", READY, false, "answered"},
      {"ready, bytes after the third frame not looked at", READY + "garbage\x02", false,
       "answered"},
      {"no line ends",
       "\x02"
       "030,0,0,1245,000,0,0,0,000,0,0,0\x03\x02"
       "000,0,0,0,0,2,6,0,00000000,1,000\x03\x02\x03",
       false, "answered"},
      {"line ends before and between", "\r\n\n" + FIRST + "\r\r" + SECOND + THIRD, false,
       "answered"},
      {"extra fields",
       "\x02"
       "030,0,0,1245,000,0,0,0,000,0,0,0,7,8\x03"
       "\x02"
       "000,0,0,0,0,2,6,0,00000000,1,000,9\x03" +
           THIRD,
       false, "answered"},
      {"two frames, open", FIRST + SECOND, false, "partial"},
      {"two frames, ended", FIRST + SECOND, true, "answered"},
      {"two frames and an open third, ended",
       FIRST + SECOND +
           "\x02"
           "12",
       true, "answered"},
      {"one frame, ended", FIRST, true, "unreadable"},
      {"nothing, open", "", false, "partial"},
      {"nothing, ended", "", true, "silent"},
      {"line ends only, open", "\r\n\r\n", false, "partial"},
      {"line ends only, ended", "\r\n", true, "unreadable"},
      {"another protocol", "HTTP/1.1 400 Bad Request\r\n", false, "unreadable"},
      {"a space between frames", FIRST + " " + SECOND + THIRD, false, "unreadable"},
      {"a frame in a frame",
       "\x02"
       "030\x02" +
           READY,
       false, "unreadable"},
      {"ETX outside a frame", "\x03" + READY, false, "unreadable"},
      {"11 fields first",
       "\x02"
       "030,0,0,1245,000,0,0,0,000,0,0\x03" +
           SECOND + THIRD,
       false, "unreadable"},
      {"10 fields second",
       FIRST +
           "\x02"
           "000,0,0,0,0,2,6,0,00000000,1\x03" +
           THIRD,
       false, "unreadable"},
      {"a bad first frame before the rest came",
       "\x02"
       "030,5\x03",
       false, "unreadable"},
      {"a count with a sign", with_field(0, 4, "+1"), false, "unreadable"},
      {"a count with a space", with_field(1, 8, " 1"), false, "unreadable"},
      {"an empty count", with_field(1, 8, ""), false, "unreadable"},
      {"a count in other digits", with_field(0, 4, "\xd9\xa1"), false, "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name(read_status(c.bytes, c.ended).verdict), c.verdict);
  }
}

// The reader decides on what has come so far: every prefix of a good
// answer waits for more, and once the third frame is complete nothing that
// follows changes the verdict.
TEST(StatusFrames, EveryPrefixWaitsForMore) {
  const std::size_t complete = READY.size() - 2;  // the third ETX
  for (std::size_t n = 0; n < complete; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(name(read_status(std::string_view(READY).substr(0, n), false).verdict), "partial");
  }
  EXPECT_EQ(name(read_status(std::string_view(READY).substr(0, complete), false).verdict),
            "answered");
}

}  // namespace
