// The decisions of a confirmed print, on what the printer said alone.
#include "printer/confirm.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using printer::PrinterState;
using printer::Seen;
using printer::StatusReading;
using Verdict = StatusReading::Verdict;
using Count = std::optional<std::uint64_t>;

// read_counter takes only a whole answer made of one double-quoted run of 1 to 12 ASCII digits,
// optionally followed by a single CRLF. Leading zeros are kept, so "000000000042" reads as 42. A
// sign, a space, a bare LF, a second quoted value or an embedded NUL gives nullopt. So does
// "1000000000000", although it would fit in 64 bits.
TEST(Counter, OnlyAQuotedDecimalOfAtMostTwelveDigitsCounts) {
  struct Case {
    std::string answer;
    Count expected;
  };
  const Case cases[] = {
      {"\"31084\"", 31084},
      {"\"31084\"\r\n", 31084},
      {"\"0\"", 0},
      {"\"999999999999\"", 999'999'999'999},
      {"\"000000000042\"", 42},
      {"\"1000000000000\"", std::nullopt},  // 13 digits
      {"\"?\"", std::nullopt},              // a name the printer does not know
      {"\"\"", std::nullopt},
      {"", std::nullopt},  // no Set-Get-Do
      {"\"", std::nullopt},
      {"31084", std::nullopt},
      {"\"31084", std::nullopt},
      {"\"-5\"", std::nullopt},
      {"\"+5\"", std::nullopt},
      {"\" 5\"", std::nullopt},
      {"\"5 \"", std::nullopt},
      {"\"3.5\"", std::nullopt},
      {"\"1e3\"", std::nullopt},
      {"\"\xd9\xa3\"", std::nullopt},  // a digit of another script
      {"\"5\"\"6\"", std::nullopt},
      {"\"5\"\r\n\"6\"", std::nullopt},
      {"\"5\"\n", std::nullopt},
      {" \"5\"", std::nullopt},
      {std::string("\"5\0\"", 4), std::nullopt},
      {"\"18446744073709551616\"", std::nullopt},  // past 64 bits: too many digits anyway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(printer::read_counter(c.answer), c.expected);
  }
}

// counter_rise is after minus before, and it is unknown when either reading is missing. When the
// counter went down it is also unknown: 100 then 103 gives 3, but 100 then 99 gives nullopt rather
// than a wrapped unsigned difference.
TEST(Counter, RiseIsUnknownWhenEitherReadingIsOrTheCounterWentDown) {
  struct Case {
    Count before, after, expected;
  };
  const Case cases[] = {
      {100, 103, 3},           {100, 100, 0},
      {100, 99, std::nullopt},  // reset by someone
      {std::nullopt, 5, std::nullopt},
      {5, std::nullopt, std::nullopt},
      {0, 999'999'999'999, 999'999'999'999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printer::counter_rise(c.before, c.after), c.expected);
  }
}

// Builds an answered reading whose state holds the given problems, a default second member, the
// formats in the buffer and the labels remaining. A nullopt count stands for a field the printer's
// answer did not carry.
StatusReading answered(std::vector<std::string_view> problems, std::optional<std::uint32_t> formats,
                       std::optional<std::uint32_t> remaining) {
  return StatusReading{Verdict::answered, PrinterState{std::move(problems), {}, formats, remaining}};
}

// Done needs an answered reading, zero formats, zero or absent labels remaining and no problems at
// all. Work still in progress, or a buffer count that was not seen, gives busy. A stopping problem
// gives failed even beside partial-format. Silent and unreadable readings stay busy, so they never
// end the wait.
TEST(AfterJob, DoneOnlyWithAnEmptyBufferAFinishedBatchAndNothingWrong) {
  struct Case {
    const char* name;
    StatusReading reading;
    Seen expected;
  };
  const Case cases[] = {
      {"idle", answered({}, 0, 0), Seen::done},
      {"mobile printer: no labels field", answered({}, 0, std::nullopt), Seen::done},
      {"format in the buffer", answered({}, 1, 0), Seen::busy},
      {"labels left in the batch", answered({}, 0, 2), Seen::busy},
      {"extended answer only: buffer unseen", answered({}, std::nullopt, std::nullopt), Seen::busy},
      {"a format still coming in", answered({"partial-format"}, 0, 0), Seen::busy},
      {"buffer full", answered({"buffer-full"}, 3, 0), Seen::busy},
      {"paper out", answered({"paper-out"}, 1, 2), Seen::failed},
      {"head open with a partial format", answered({"partial-format", "head-open"}, 0, 0),
       Seen::failed},
      {"paused", answered({"paused"}, 0, 0), Seen::failed},
      {"ribbon out", answered({"ribbon-out"}, 0, 0), Seen::failed},
      {"silent", StatusReading{Verdict::silent, {}}, Seen::busy},
      {"unreadable", StatusReading{Verdict::unreadable, {}}, Seen::busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printer::after_job(c.reading), c.expected);
  }
}

// buffer-full and partial-format are dropped as work in progress; paper-out and head-open keep
// their order.
TEST(AfterJob, StoppingProblemsKeepTheirOrderAndLeaveWorkInProgressOut) {
  const PrinterState state{{"paper-out", "buffer-full", "partial-format", "head-open"}, {}, 0, 0};
  EXPECT_EQ(printer::stopping_problems(state),
            (std::vector<std::string_view>{"paper-out", "head-open"}));
}

// A counter rise of at least the labels sent confirms the print, since (7, 3) is printed too. A
// smaller rise leaves the outcome open, and an unknown rise cannot confirm.
TEST(Outcome, TheCounterDecidesOnceThePrinterIsDone) {
  EXPECT_EQ(printer::when_done(3, 3), printer::OUTCOME_PRINTED);
  EXPECT_EQ(printer::when_done(7, 3), printer::OUTCOME_PRINTED);  // another host printing too
  EXPECT_EQ(printer::when_done(2, 3), std::nullopt);              // may yet catch up
  EXPECT_EQ(printer::when_done(0, 1), std::nullopt);
  EXPECT_EQ(printer::when_done(std::nullopt, 3), printer::OUTCOME_UNCONFIRMED);
  // At the limit, at_limit(true) reports unconfirmed and at_limit(false) reports timeout.
  EXPECT_EQ(printer::at_limit(true), printer::OUTCOME_UNCONFIRMED);
  EXPECT_EQ(printer::at_limit(false), printer::OUTCOME_TIMEOUT);
}

}  // namespace
