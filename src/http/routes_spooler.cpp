// The installed printers' routes: GET (and HEAD) /printers, POST
// /printers/print and POST /printers/status, through the system's spooler
// (Agent::list_printers, print_raw, queue_state). Their bodies are read as
// /print's are; the policy's printer-names axis decides before the spooler
// is asked anything about a name.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/values.h"
#include "http/handler.h"
#include "http/texts.h"

namespace http {
namespace {

using common::Text;
using common::Value;
namespace spooler = platform::spooler;

}  // namespace

Value spooler_problem_list(unsigned problems) {
  static constexpr std::pair<spooler::Problem, std::string_view> WORDS[] = {
      {spooler::paused, texts::PROBLEM_PAUSED},
      {spooler::offline, texts::PROBLEM_OFFLINE},
      {spooler::paper_out, texts::PROBLEM_PAPER_OUT},
      {spooler::paper_jam, texts::PROBLEM_PAPER_JAM},
      {spooler::door_open, texts::PROBLEM_DOOR_OPEN},
      {spooler::error, texts::PROBLEM_ERROR},
  };
  common::Array words;
  for (const auto& [flag, word] : WORDS) {
    if ((problems & flag) != 0) words.push_back(Value::string(Text(word)));
  }
  return Value::array(std::move(words));
}

namespace {

Text spooler_error(const std::exception& failure) {
  Text text(texts::SPOOLER_ERROR);
  text += describe(failure);
  return text;
}

// No spooler answers: where the agent looked for it is no page's business
// (the note in the service log keeps it).
Text spooler_unreachable() {
  Text text(texts::SPOOLER_ERROR);
  text += texts::SPOOLER_UNREACHABLE;
  return text;
}

// For the JSON answers of a name: the request's own, ok false, the error.
Value name_failure(const Text& name, const Text& error) {
  return Value::object({{"ok", Value::boolean(false)},
                        {"printer", Value::string(name)},
                        {"error", Value::string(error)}});
}

}  // namespace

std::chrono::milliseconds Handler::_spooler_limit() const {
  return agent_.printer_limits.connect + agent_.printer_limits.send;
}

void Handler::_list_printers(bool head) {
  int code = 200;
  Value payload;
  try {
    common::Array printers;
    for (const spooler::Printer& printer : agent_.list_printers(_spooler_limit())) {
      if (!policy_.policy.allows_printer_name(printer.name)) continue;
      printers.push_back(
          Value::object({{"name", Value::string(common::decode_utf8_lenient(printer.name))},
                         {"default", Value::boolean(printer.is_default)}}));
    }
    payload = Value::object(
        {{"ok", Value::boolean(true)}, {"printers", Value::array(std::move(printers))}});
  } catch (const std::exception&) {
    // Whatever kept the list from coming (a stopped service, no CUPS, a
    // spooler that does not answer), the page can do nothing but say so.
    code = 502;
    payload = Value::object({{"ok", Value::boolean(false)},
                             {"error", Value::string(Text(texts::NO_SPOOLER))},
                             {"hint", Value::string(Text(texts::NO_SPOOLER_HINT))}});
  }
  if (head) {
    _send_head(code, common::write_json(payload));
  } else {
    _send_json(code, payload);
  }
}

void Handler::_installed(Installed what) {
  const bool print = what == Installed::print;
  const bool json = !print;
  // /printers/status keeps the text answer of an unreadable body.
  const std::optional<Value> request =
      _print_request(what == Installed::confirm ? Form::json : Form::text);
  if (!request) return;
  const Value* printer = request->find("printer");
  if (const std::optional<std::string_view> failed = installed_printer_check(printer)) {
    if (!json) {
      _send(400, *failed);
    } else {
      _send_json(400, Value::object({{"ok", Value::boolean(false)},
                                     {"error", Value::string(Text(*failed))}}));
    }
    return;
  }
  const Text& name = printer->as_string();
  if (what != Installed::status) {
    // As /print: a job with nothing to print is refused before anything
    // else, the policy included.
    const Value* zpl = request->find("zpl");
    if (common::is_absent(zpl) || !zpl->is(Value::Kind::string) ||
        common::is_blank(zpl->as_string())) {
      if (json) {
        _send_json(400, Value::object({{"ok", Value::boolean(false)},
                                       {"error", Value::string(Text(texts::MISSING_ZPL))}}));
      } else {
        _send(400, texts::MISSING_ZPL);
      }
      return;
    }
  }
  if (!policy_.policy.allows_printer_name(name)) {
    _refuse_installed(name, what);
    return;
  }
  switch (what) {
    case Installed::print:
      _print_installed(name, *request);
      return;
    case Installed::confirm:
      _confirm_installed(name, *request);
      return;
    case Installed::status:
      _installed_status(name);
      return;
  }
}

void Handler::_refuse_installed(const Text& name, Installed what) {
  agent_.note_refusal(Refusal::printer, "printer:" + name);
  if (what == Installed::print) {
    _send(403, texts::PRINTER_NOT_ALLOWED);
  } else {
    _send_json(403, name_failure(name, Text(texts::PRINTER_NOT_ALLOWED)));
  }
}

Handler::Queued Handler::_queue_job(const Text& name, const Text& zpl) {
  int status = 200;
  Text text(texts::SENT);
  std::uint64_t job = 0;
  std::string why_none;  // for the note when no job was made
  try {
    // The job's UTF-8 bytes, as /print sends them (an unpaired surrogate as
    // '?'), owned apart from the request: a spooler that outlives the time
    // limit still reads them.
    auto bytes = std::make_shared<const std::string>(
        common::has_surrogate(zpl) ? common::encode_utf8(zpl) : zpl);
    job = agent_.print_raw(name, std::move(bytes), texts::JOB_TITLE, agent_.max_waiting_jobs,
                           _spooler_limit());
  } catch (const spooler::Unconfirmed& failure) {
    job = failure.job;
    status = 502;
    text = texts::SPOOLER_UNCONFIRMED;
  } catch (const spooler::JobFailed& failure) {
    job = failure.job;
    status = 500;
    text = spooler_error(failure);
  } catch (const spooler::QueueFull& failure) {
    status = 503;
    text = Text(texts::QUEUE_FULL) + std::to_string(agent_.max_waiting_jobs) +
           Text(texts::QUEUE_FULL_END);
    why_none = failure.what();
  } catch (const spooler::PrinterNotFound& failure) {
    status = 502;
    text = texts::PRINTER_NOT_FOUND;
    why_none = failure.what();
  } catch (const spooler::NoSpooler& failure) {
    status = 500;
    text = spooler_unreachable();
    why_none = failure.what();
  } catch (const std::exception& failure) {
    status = 500;
    text = spooler_error(failure);
    why_none = describe(failure);
  }
  return Queued{job, status, std::move(text), std::move(why_none)};
}

void Handler::_note_queued(std::string_view route, const Text& name, const Text& zpl,
                           const Queued& queued, common::TextView text) const {
  // Noted before the answer, which a client that is gone would cut short:
  // a job line once the spooler made a job, else a note at most once per
  // printer and reason, so that requests that reach nothing cannot fill the log.
  if (queued.job != 0) {
    _note_installed(route, name, &zpl, queued.job, queued.status, text);
  } else {
    // The name cannot hold U+0000 (installed_printer_check), which parts it
    // from the reason.
    agent_.note_refusal(Refusal::not_queued,
                        "printer:" + common::encode_utf8(name) + '\0' + queued.why_none);
  }
}

void Handler::_print_installed(const Text& name, const Value& request) {
  const Text& zpl = request.find("zpl")->as_string();
  const Queued queued = _queue_job(name, zpl);
  _note_queued(texts::PRINTERS_PRINT_ROUTE, name, zpl, queued, queued.text);
  _send(queued.status, queued.text);
}

void Handler::_installed_status(const Text& name) {
  int status = 200;
  Value payload;
  try {
    const spooler::QueueState queue = agent_.queue_state(name, _spooler_limit());
    payload = Value::object(
        {{"ok", Value::boolean(true)},
         {"printer", Value::string(name)},
         {"ready", Value::boolean(queue.problems == 0)},
         {"problems", spooler_problem_list(queue.problems)},
         {"jobs_waiting",
          Value::integer(common::BigInt(static_cast<std::int64_t>(queue.jobs_waiting)))}});
  } catch (const spooler::PrinterNotFound&) {
    status = 502;
    payload = name_failure(name, Text(texts::PRINTER_NOT_FOUND));
  } catch (const spooler::NoSpooler&) {
    status = 500;
    payload = name_failure(name, spooler_unreachable());
  } catch (const std::exception& failure) {
    status = 500;
    payload = name_failure(name, spooler_error(failure));
  }
  // The spooler's word on a queue reaches no printer: no job line.
  _send_json(status, payload);
}

void Handler::_note_installed(std::string_view route, const Text& name, const Text* zpl,
                              std::uint64_t job, int status, common::TextView text) const {
  if (agent_.note_job == nullptr) return;
  static const Text NO_ADDRESS;
  static const common::BigInt NO_PORT;
  const std::string reached = "spooler:" + std::to_string(job);
  agent_.note_job(Job{.route = route,
                      .origin = header("Origin"),
                      .address = NO_ADDRESS,
                      .port = NO_PORT,
                      .reached = reached,
                      .zpl = zpl,
                      .status = status,
                      .text = text,
                      .installed = &name});
}

}  // namespace http
