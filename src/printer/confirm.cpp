#include "printer/confirm.h"

#include <algorithm>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/socket.h"
#include "printer/status_words.h"

namespace printer {
namespace {

using Clock = std::chrono::steady_clock;
using common::Text;
using common::Value;

constexpr std::string_view LINE_END = "\r\n";

bool is_in_progress(std::string_view problem) {
  return problem == PROBLEM_WORDS[static_cast<std::size_t>(Problem::partial_format)] ||
         problem == PROBLEM_WORDS[static_cast<std::size_t>(Problem::buffer_full)];
}

Value words(const std::vector<std::string_view>& codes) {
  common::Array items;
  for (const std::string_view code : codes) items.push_back(Value::string(Text(code)));
  return Value::array(std::move(items));
}

Value count(std::optional<std::uint64_t> n) {
  return n ? Value::integer(common::BigInt(static_cast<std::int64_t>(*n))) : Value();
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The printer's link limits, none longer than what is left before `deadline`.
Limits within(const Limits& limits, Clock::time_point deadline) {
  const std::chrono::milliseconds left = left_until(deadline);
  return Limits{.connect = std::min(limits.connect, left),
                .send = std::min(limits.send, left),
                .answer = std::min(limits.answer, left),
                .quiet = std::min(limits.quiet, left)};
}

Value answer(const Text& ip, const common::BigInt& port, std::string_view outcome,
             std::optional<std::uint64_t> printed, const std::vector<std::string_view>& problems,
             std::chrono::milliseconds waited) {
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"outcome", Value::string(Text(outcome))},
                        {"labels_printed", count(printed)},
                        {"problems", words(problems)},
                        {"waited_ms", Value::integer(common::BigInt(waited.count()))}});
}

}  // namespace

std::optional<std::uint64_t> read_counter(std::string_view answer) {
  if (answer.ends_with(LINE_END)) answer.remove_suffix(LINE_END.size());
  if (answer.size() < 3 || answer.front() != '"' || answer.back() != '"') return std::nullopt;
  const std::string_view digits = answer.substr(1, answer.size() - 2);
  if (digits.size() > COUNTER_MAX_DIGITS) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::uint64_t> counter_rise(std::optional<std::uint64_t> before,
                                          std::optional<std::uint64_t> after) {
  if (!before || !after || *after < *before) return std::nullopt;
  return *after - *before;
}

std::vector<std::string_view> stopping_problems(const PrinterState& state) {
  std::vector<std::string_view> stopping;
  for (const std::string_view problem : state.problems) {
    if (!is_in_progress(problem)) stopping.push_back(problem);
  }
  return stopping;
}

Seen after_job(const StatusReading& reading) {
  if (reading.verdict != StatusReading::Verdict::answered) return Seen::busy;
  const PrinterState& state = reading.state;
  if (!stopping_problems(state).empty()) return Seen::failed;
  // Without the host status (a printer that gives the extended answer
  // only) the buffer cannot be seen empty.
  if (!state.formats_in_buffer || *state.formats_in_buffer != 0) return Seen::busy;
  if (state.labels_remaining && *state.labels_remaining != 0) return Seen::busy;
  if (!state.problems.empty()) return Seen::busy;  // a format still coming in
  return Seen::done;
}

std::optional<std::string_view> when_done(std::optional<std::uint64_t> rise,
                                          std::uint64_t labels) {
  if (!rise) return OUTCOME_UNCONFIRMED;
  if (*rise >= labels) return OUTCOME_PRINTED;
  return std::nullopt;
}

std::string_view at_limit(bool last_seen_done) {
  return last_seen_done ? OUTCOME_UNCONFIRMED : OUTCOME_TIMEOUT;
}

std::optional<std::uint64_t> ask_counter(const Text& ip, const common::BigInt& port,
                                         const Limits& limits, const AddressFilter& allowed) {
  const Clock::time_point deadline = Clock::now() + COUNTER_LIMIT;
  try {
    platform::Socket connection = platform::connect_tcp(
        common::encode_utf8(ip), port.to_string(), std::min(limits.connect, COUNTER_LIMIT),
        allowed);
    connection.send_all_until(COUNTER_QUESTION, std::min(deadline, Clock::now() + limits.send));
    std::string said;
    char buffer[COUNTER_MAX_BYTES + 1];
    // The answer ends at its closing quote (and the CR LF some printers
    // add); a printer that keeps talking past the cap is not counting.
    for (;;) {
      const std::size_t quotes = static_cast<std::size_t>(std::count(said.begin(), said.end(), '"'));
      if (quotes >= 2 && (said.back() == '"' || said.ends_with(LINE_END))) break;
      if (said.size() > COUNTER_MAX_BYTES) return std::nullopt;
      const std::chrono::milliseconds left = left_until(deadline);
      if (left.count() == 0 || !connection.wait_readable(left)) break;
      const std::size_t got = connection.receive(buffer, sizeof buffer);
      if (got == 0) break;
      said.append(buffer, got);
    }
    return read_counter(said);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;  // refused, reset, timed out, not allowed: no counter
  }
}

Value confirm_print(const Text& ip, const common::BigInt& port, const Text& zpl,
                    std::uint64_t labels, std::chrono::milliseconds timeout, const Limits& limits,
                    const AddressFilter& allowed, Reached& reached) {
  // Before: the question that /status asks, and its answer when it is no use.
  StatusReading before;
  Value status = printer_status_reading(ip, port, limits, allowed, reached, before);
  if (before.verdict != StatusReading::Verdict::answered) return status;
  if (!before.state.problems.empty()) {
    return answer(ip, port, OUTCOME_NOT_SENT, 0, before.state.problems,
                  std::chrono::milliseconds(0));
  }
  const std::optional<std::uint64_t> counter_before = ask_counter(ip, port, limits, allowed);
  Reached job_reached;
  send_zpl(ip, port, zpl, limits, allowed, job_reached);
  const Clock::time_point sent = Clock::now();
  const Clock::time_point deadline = sent + timeout;
  const auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  };
  const auto rise_now = [&]() -> std::optional<std::uint64_t> {
    if (!counter_before) return std::nullopt;  // a printer without one is asked once only
    return counter_rise(counter_before, ask_counter(ip, port, limits, allowed));
  };

  std::vector<std::string_view> problems;
  bool last_done = false;
  std::optional<std::uint64_t> last_rise;
  // From the start of one question to the next; one that took longer is
  // followed at once.
  for (Clock::time_point poll_at = sent + POLL_INTERVAL;;) {
    std::this_thread::sleep_until(std::min(poll_at, deadline));
    if (Clock::now() >= deadline) break;
    poll_at = Clock::now() + POLL_INTERVAL;
    // Each question its own connection, none outlasting the time limit.
    Reached poll_reached;
    StatusReading reading;
    try {
      reading = ask_printer(ip, port, within(limits, deadline), allowed, poll_reached);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      reading = StatusReading{StatusReading::Verdict::silent, {}};  // busy with another host
    }
    if (reading.verdict == StatusReading::Verdict::answered) problems = reading.state.problems;
    switch (after_job(reading)) {
      case Seen::busy:
        last_done = false;
        break;
      case Seen::failed:
        return answer(ip, port, OUTCOME_FAILED, rise_now(), stopping_problems(reading.state),
                      waited());
      case Seen::done:
        last_done = true;
        last_rise = rise_now();
        if (const std::optional<std::string_view> outcome = when_done(last_rise, labels)) {
          return answer(ip, port, *outcome, last_rise, {}, waited());
        }
        break;
    }
  }
  if (last_done) return answer(ip, port, at_limit(true), last_rise, {}, waited());
  return answer(ip, port, at_limit(false), rise_now(), problems, waited());
}

}  // namespace printer
