// A confirmed print to a network printer: the state before, the label
// counter, the job, then the state again until the printer is done with it.
// The decisions are pure functions of what the printer said, so that each
// can be tried alone; confirm_print is the road that asks and waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bigint.h"
#include "common/json.h"
#include "common/text.h"
#include "printer/printer.h"
#include "printer/status_frames.h"

namespace printer {

// The Set-Get-Do question for the labels printed over the printer's life,
// asked on a connection of its own (never in the same job as ZPL), and the
// time it is given as a whole: a printer that has not answered by then has
// no counter for this job.
inline constexpr std::string_view COUNTER_QUESTION =
    "! U1 getvar \"odometer.total_label_count\"\r\n";
inline constexpr std::chrono::milliseconds COUNTER_LIMIT{500};
// The most digits of a counter's answer: more than any printer's life holds.
inline constexpr std::size_t COUNTER_MAX_DIGITS = 12;
// The most of a counter's answer that is ever held.
inline constexpr std::size_t COUNTER_MAX_BYTES = 64;
// From the start of one status question after the job to the next.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{300};

// The request's members and their ranges.
inline constexpr std::int64_t LABELS_MIN = 1;
inline constexpr std::int64_t LABELS_MAX = 1'000'000;
inline constexpr std::int64_t LABELS_DEFAULT = 1;
inline constexpr std::int64_t CONFIRM_TIMEOUT_MIN_MS = 1'000;
inline constexpr std::int64_t CONFIRM_TIMEOUT_MAX_MS = 300'000;
inline constexpr std::int64_t CONFIRM_TIMEOUT_DEFAULT_MS = 30'000;

// The outcome words of an answer.
inline constexpr std::string_view OUTCOME_NOT_SENT = "not-sent";
inline constexpr std::string_view OUTCOME_PRINTED = "printed";
inline constexpr std::string_view OUTCOME_FAILED = "failed";
inline constexpr std::string_view OUTCOME_UNCONFIRMED = "unconfirmed";
inline constexpr std::string_view OUTCOME_TIMEOUT = "timeout";
inline constexpr std::string_view OUTCOME_DELIVERED = "delivered";

// The counter's answer: a quoted decimal of 1 to COUNTER_MAX_DIGITS digits,
// optionally followed by CR LF, and nothing else. Anything else ("?" for a
// name the printer does not know, nothing at all, noise) is nullopt.
[[nodiscard]] std::optional<std::uint64_t> read_counter(std::string_view answer);

// How far the counter rose: nullopt when either reading is unknown or the
// counter went down (someone reset it).
[[nodiscard]] std::optional<std::uint64_t> counter_rise(std::optional<std::uint64_t> before,
                                                        std::optional<std::uint64_t> after);

// The problems that stop the job. A partial format or a full buffer while
// the printer still takes a job is its work in progress, not a fault.
[[nodiscard]] std::vector<std::string_view> stopping_problems(const PrinterState& state);

// What one status answer after the job says.
enum class Seen {
  busy,    // no answer, or the printer still holds the job
  done,    // buffer empty, batch done, nothing wrong: the counter decides
  failed,  // a stopping problem
};
[[nodiscard]] Seen after_job(const StatusReading& reading);

// The outcome once the printer is done, from the counter's rise: printed
// when it rose by at least `labels`, unconfirmed when it is unknown;
// nullopt while it is still short (the counter may yet catch up).
[[nodiscard]] std::optional<std::string_view> when_done(std::optional<std::uint64_t> rise,
                                                        std::uint64_t labels);

// The outcome when the time limit passes: unconfirmed when the printer was
// last seen done (the counter stayed short), else timeout.
[[nodiscard]] std::string_view at_limit(bool last_seen_done);

// Asks the counter question on a connection of its own, all within
// COUNTER_LIMIT (and `limits`' own); nullopt for every failure.
[[nodiscard]] std::optional<std::uint64_t> ask_counter(const common::Text& ip,
                                                       const common::BigInt& port,
                                                       const Limits& limits,
                                                       const AddressFilter& allowed);

// The whole confirmed print. Returns the status result of printer_status
// unchanged when the printer gave no usable status (ok false), nothing
// sent; otherwise the confirm answer: ok, ip, port, outcome, labels_printed,
// problems, waited_ms. Throws what printer_status throws before anything is
// sent, and what send_zpl throws for the job. `reached` is the first status
// question's. Precondition: `ip` non-empty, `port` in 1..65535, `labels` and
// `timeout` in their ranges.
[[nodiscard]] common::Value confirm_print(const common::Text& ip, const common::BigInt& port,
                                          const common::Text& zpl, std::uint64_t labels,
                                          std::chrono::milliseconds timeout, const Limits& limits,
                                          const AddressFilter& allowed, Reached& reached);

}  // namespace printer
