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
#include "http/route_table.h"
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

void Handler::_route_print_confirm(const Route& route) {
  if (const std::optional<NetworkRequest> asked = _network_request(Form::json)) {
    _confirm(route.path, asked->target, asked->request);
  }
}

void Handler::_route_printers_print_confirm(const Route&) { _installed(Installed::confirm); }

void Handler::_confirm(std::string_view route, const PrinterTarget& target,
                       const Value& request) {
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
    if (agent_.confirm == nullptr) {
      _send(404, texts::NOT_FOUND);  // a build without the confirming link
      return;
    }
    result = agent_.confirm(target.address, target.port, job, static_cast<std::uint64_t>(*labels),
                            std::chrono::milliseconds(*timeout), agent_.printer_limits,
                            _allowed_printers(), reached);
    const Value* outcome = result.find("outcome");
    sent = outcome != nullptr && outcome->as_string() != Text(printer::OUTCOME_NOT_SENT);
    if (!result.find("ok")->as_bool()) status = 502;  // /status's own answer
  } catch (const platform::NoAllowedAddress&) {
    _refuse_printer(target, Form::json);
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
  _note_job(route, target, reached, sent ? &job : nullptr, status,
            outcome_of(result));
  _send_json(status, result);
}

// Asks the spooler about the job every SPOOLER_POLL_INTERVAL until it is
// delivered or failed, or `timeout` has passed since it was queued.
Value Handler::_follow_job(const Text& name, std::uint64_t job, std::chrono::milliseconds timeout) {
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
  if (agent_.job_state == nullptr) {
    _send(404, texts::NOT_FOUND);  // a build without the job's follower
    return;
  }
  const Text& zpl = request.find("zpl")->as_string();
  const auto failure = [&](const Text& error) {
    return Value::object({{"ok", Value::boolean(false)},
                          {"printer", Value::string(name)},
                          {"error", Value::string(error)}});
  };
  // The queue's state first: a queue in trouble gets nothing.
  try {
    const spooler::QueueState queue = agent_.queue_state(name, _spooler_limit());
    if (queue.problems != 0) {
      const Value payload =
          Value::object({{"ok", Value::boolean(true)},
                         {"printer", Value::string(name)},
                         {"outcome", Value::string(Text(printer::OUTCOME_NOT_SENT))},
                         {"problems", spooler_problem_list(queue.problems)},
                         {"waited_ms", Value::integer(0)}});
      _note_installed(texts::PRINTERS_PRINT_CONFIRM_ROUTE, name, nullptr, 0, 200,
                      Text(printer::OUTCOME_NOT_SENT));
      _send_json(200, payload);
      return;
    }
  } catch (const spooler::PrinterNotFound&) {
    const Text said(texts::PRINTER_NOT_FOUND);
    _note_installed(texts::PRINTERS_PRINT_CONFIRM_ROUTE, name, nullptr, 0, 502, said);
    _send_json(502, failure(said));
    return;
  } catch (const std::exception& e) {
    Text said(texts::SPOOLER_ERROR);
    said += describe(e);
    _note_installed(texts::PRINTERS_PRINT_CONFIRM_ROUTE, name, nullptr, 0, 500, said);
    _send_json(500, failure(said));
    return;
  }
  // Then the job, queued as /printers/print queues it, and followed.
  const Queued queued = _queue_job(name, zpl);
  if (queued.status != 200) {
    _note_queued(texts::PRINTERS_PRINT_CONFIRM_ROUTE, name, zpl, queued, queued.text);
    _send_json(queued.status, failure(queued.text));
    return;
  }
  const Value payload = _follow_job(name, queued.job, std::chrono::milliseconds(*timeout));
  _note_queued(texts::PRINTERS_PRINT_CONFIRM_ROUTE, name, zpl, queued, outcome_of(payload));
  _send_json(200, payload);
}

}  // namespace http
