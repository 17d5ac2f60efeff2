// The confirmed prints: POST /print/confirm (a network printer, asked
// before and after the job) and POST /printers/print/confirm (an installed
// printer, its job followed in the spooler). Every answer is JSON, as
// /status's and /printers/status's are.
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/values.h"
#include "http/handler.h"
#include "http/texts.h"
#include "platform/errors.h"
#include "printer/confirm.h"

namespace http {
namespace {

using common::Text;
using common::Value;
namespace spooler = platform::spooler;

// How often the spooler is asked about a followed job.
constexpr std::chrono::milliseconds SPOOLER_POLL_INTERVAL{250};

Value error_only(std::string_view error) {
  return Value::object(
      {{"ok", Value::boolean(false)}, {"error", Value::string(Text(error))}});
}

// A whole number in [lo, hi], or `fallback` when the member is missing or
// null; nullopt for anything else (text, a fraction, a boolean, out of range).
std::optional<std::int64_t> whole_member(const Value& request, std::string_view name,
                                         std::int64_t lo, std::int64_t hi,
                                         std::int64_t fallback) {
  const Value* member = request.find(name);
  if (member == nullptr || member->is(Value::Kind::null)) return fallback;
  if (!member->is(Value::Kind::integer) || !member->as_integer().in_range(lo, hi)) {
    return std::nullopt;
  }
  return *member->as_integer().to_int64();
}

std::optional<std::int64_t> timeout_member(const Value& request) {
  return whole_member(request, "timeout_ms", printer::CONFIRM_TIMEOUT_MIN_MS,
                      printer::CONFIRM_TIMEOUT_MAX_MS, printer::CONFIRM_TIMEOUT_DEFAULT_MS);
}

Text outcome_of(const Value& result) {
  const Value* outcome = result.find("outcome");
  if (outcome != nullptr) return outcome->as_string();
  const Value* error = result.find("error");
  return error != nullptr && error->is(Value::Kind::string) ? error->as_string() : Text();
}

}  // namespace

void Handler::_confirm(const PrinterTarget& target, const Value& request) {
  const Value* zpl = request.find("zpl");
  if (const std::optional<std::string_view> failed = print_check(target, zpl)) {
    _send_json(400, error_only(*failed));
    return;
  }
  const std::optional<std::int64_t> labels = whole_member(
      request, "labels", printer::LABELS_MIN, printer::LABELS_MAX, printer::LABELS_DEFAULT);
  if (!labels) {
    _send_json(400, error_only(texts::INVALID_LABELS));
    return;
  }
  const std::optional<std::int64_t> timeout = timeout_member(request);
  if (!timeout) {
    _send_json(400, error_only(texts::INVALID_TIMEOUT));
    return;
  }
  const Text& job = zpl->as_string();
  Value result;
  int status = 200;
  bool sent = true;  // whether the job may have reached the printer
  printer::Reached reached;
  const auto failure = [&](int code, std::string_view error) {
    status = code;
    result = Value::object({{"ok", Value::boolean(false)},
                            {"ip", Value::string(target.address)},
                            {"port", Value::integer(target.port)},
                            {"error", Value::string(Text(error))}});
  };
  try {
    result = agent_.confirm(target.address, target.port, job, static_cast<std::uint64_t>(*labels),
                            std::chrono::milliseconds(*timeout), agent_.printer_limits,
                            _allowed_printers(), reached);
    const Value* outcome = result.find("outcome");
    sent = outcome != nullptr && outcome->as_string() != Text(printer::OUTCOME_NOT_SENT);
    if (!result.find("ok")->as_bool()) status = 502;  // /status's own answer
  } catch (const platform::NoAllowedAddress&) {
    _refuse_printer(target, Form::probe);
    return;
  } catch (const platform::TimeoutError&) {
    failure(502, texts::PRINTER_TIMEOUT);
  } catch (const platform::RefusedError&) {
    failure(502, texts::PRINTER_REFUSED);
  } catch (const std::invalid_argument& e) {
    // An address the resolver cannot take, found before anything was sent,
    // is answered as /status answers it.
    sent = false;
    status = 502;
    result = printer::network_error_result(target.address, target.port, describe(e));
  } catch (const std::exception& e) {
    Text text(texts::SEND_ERROR);
    text += describe(e);
    failure(500, common::encode_utf8(text));
  }
  // Noted before the answer, which a client that is gone would cut short.
  _note_job(texts::PRINT_CONFIRM_ROUTE, target, reached, sent ? &job : nullptr, status,
            outcome_of(result));
  _send_json(status, result);
}

// Asks the spooler about the job every SPOOLER_POLL_INTERVAL until it is
// delivered or failed, or `timeout` has passed since it was queued.
Value Handler::_follow_job(const Text& name, std::uint32_t job, std::chrono::milliseconds timeout) {
  using Kind = spooler::JobReading::Kind;
  const auto queued = std::chrono::steady_clock::now();
  const auto deadline = queued + timeout;
  std::string_view outcome = printer::OUTCOME_TIMEOUT;
  unsigned problems = 0;
  for (auto poll_at = queued;;) {
    std::this_thread::sleep_until(std::min(poll_at, deadline));
    if (std::chrono::steady_clock::now() >= deadline) break;
    poll_at = std::chrono::steady_clock::now() + SPOOLER_POLL_INTERVAL;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    spooler::JobReading reading;
    try {
      reading = agent_.job_state(name, job, std::min(_spooler_limit(), left));
    } catch (const std::exception&) {
      // The job is queued: a spooler that does not answer now says nothing
      // of it, and the next question may.
      continue;
    }
    problems = reading.problems;
    if (reading.kind == Kind::delivered) {
      outcome = printer::OUTCOME_DELIVERED;
      break;
    }
    if (reading.kind == Kind::failed) {
      outcome = printer::OUTCOME_FAILED;
      break;
    }
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - queued);
  return Value::object({{"ok", Value::boolean(true)},
                        {"printer", Value::string(name)},
                        {"outcome", Value::string(Text(outcome))},
                        {"problems", spooler_problem_list(problems)},
                        {"waited_ms", Value::integer(common::BigInt(waited.count()))}});
}

void Handler::_confirm_installed(const Text& name, const Value& request) {
  const std::optional<std::int64_t> timeout = timeout_member(request);
  if (!timeout) {
    _send_json(400, error_only(texts::INVALID_TIMEOUT));
    return;
  }
  const Text& zpl = request.find("zpl")->as_string();
  int status = 200;
  Value payload;
  bool sent = false;
  try {
    const spooler::QueueState queue = agent_.queue_state(name, _spooler_limit());
    if (queue.problems != 0) {
      payload = Value::object({{"ok", Value::boolean(true)},
                               {"printer", Value::string(name)},
                               {"outcome", Value::string(Text(printer::OUTCOME_NOT_SENT))},
                               {"problems", spooler_problem_list(queue.problems)},
                               {"waited_ms", Value::integer(0)}});
    } else {
      auto bytes = std::make_shared<const std::string>(
          common::has_surrogate(zpl) ? common::encode_utf8(zpl) : zpl);
      const std::uint32_t job =
          agent_.print_raw(name, std::move(bytes), texts::JOB_TITLE, _spooler_limit());
      sent = true;
      payload = _follow_job(name, job, std::chrono::milliseconds(*timeout));
    }
  } catch (const spooler::PrinterNotFound&) {
    status = 502;
    payload = Value::object({{"ok", Value::boolean(false)},
                             {"printer", Value::string(name)},
                             {"error", Value::string(Text(texts::PRINTER_NOT_FOUND))}});
  } catch (const std::exception& failure) {
    status = 500;
    Text text(texts::SPOOLER_ERROR);
    text += describe(failure);
    payload = Value::object({{"ok", Value::boolean(false)},
                             {"printer", Value::string(name)},
                             {"error", Value::string(text)}});
  }
  _note_installed(texts::PRINTERS_PRINT_CONFIRM_ROUTE, name, sent ? &zpl : nullptr, status,
                  outcome_of(payload));
  _send_json(status, payload);
}

}  // namespace http
