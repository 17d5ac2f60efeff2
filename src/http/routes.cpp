// The routes' handlers (one per row of route_table.h): the health payload
// for GET and HEAD, what /probe, /status and /print do once the request is
// admitted and its target known, and the entries of the installed printers'
// routes, whose work is routes_spooler.cpp's.
#include <exception>

#include "common/values.h"
#include "http/handler.h"
#include "http/route_table.h"
#include "http/texts.h"
#include "platform/errors.h"
#include "printer/printer.h"

namespace http {
namespace {

using common::Text;
using common::Value;

// What a probe or status result says in a few words, for the job record:
// its message or error, else whether the printer is ready.
Text answer_text(const Value& result) {
  for (const char* name : {"message", "error"}) {
    if (const Value* said = result.find(name); said != nullptr && said->is(Value::Kind::string)) {
      return said->as_string();
    }
  }
  const Value* ready = result.find("ready");
  if (ready == nullptr || !ready->is(Value::Kind::boolean)) return Text();
  return Text(ready->as_bool() ? "ready" : "not ready");
}

}  // namespace

Value health_payload(const Agent& agent) {
  const PrinterDefaults defaults = agent.printer_defaults();
  return Value::object({
      {"ok", Value::boolean(true)},
      {"version", Value::string(Text(agent.version))},
      {"host", Value::string(common::decode_utf8_lenient(agent.host))},
      {"port", Value::integer(agent.port)},
      {"default_ip", Value::string(defaults.default_ip)},
      {"default_port", Value::integer(defaults.port())},
  });
}

void Handler::_send_head(int code, const std::string& json) {
  send_response(code);
  send_header("Content-Type", "application/json");
  send_header("Content-Length", std::to_string(json.size()));
  _cors_headers();
  end_headers();
}

void Handler::_route_health(const Route&) {
  const Value payload = health_payload(agent_);
  if (_head()) {
    _send_head(200, common::write_json(payload));
  } else {
    _send_json(200, payload);
  }
}

void Handler::_route_printers(const Route&) { _list_printers(_head()); }

void Handler::_route_probe(const Route& route) {
  if (const std::optional<NetworkRequest> asked = _network_request()) {
    _probe(route.path, asked->target, agent_.probe);
  }
}

void Handler::_route_status(const Route& route) {
  if (const std::optional<NetworkRequest> asked = _network_request()) {
    _probe(route.path, asked->target, agent_.status);
  }
}

void Handler::_route_print(const Route& route) {
  if (const std::optional<NetworkRequest> asked = _network_request()) {
    _print(route.path, asked->target, asked->request);
  }
}

// An installed printer needs no network defaults.
void Handler::_route_printers_print(const Route&) { _installed(Installed::print); }
void Handler::_route_printers_status(const Route&) { _installed(Installed::status); }

// Only a request for which the link attempted a connection leaves a job
// line; one that the link gave up on before any attempt leaves the
// rate-limited note instead, so that a page cannot fill the log with
// requests that never reached a printer.
void Handler::_note_job(std::string_view route, const PrinterTarget& target,
                        const printer::Reached& reached, const Text* zpl, int status,
                        common::TextView text) const {
  if (!reached.attempted()) {
    agent_.note_refusal(Refusal::unreached, printer_name(target.address, target.port));
    return;
  }
  if (agent_.note_job == nullptr) return;
  agent_.note_job(Job{.route = route,
                      .origin = header("Origin"),
                      .address = target.address,
                      .port = target.port,
                      .reached = reached.endpoint,
                      .zpl = zpl,
                      .status = status,
                      .text = text});
}

void Handler::_probe(std::string_view route, const PrinterTarget& target, ProbeLink ask) {
  Value result;
  printer::Reached reached;
  try {
    // The link makes the address and port checks itself, before any lookup.
    result = ask(target.address, target.port, agent_.printer_limits, _allowed_printers(), reached);
  } catch (const platform::NoAllowedAddress&) {
    _refuse_printer(target, Form::json);
    return;
  } catch (const std::exception& failure) {
    // An address the resolver cannot even take is answered like a lookup
    // that failed.
    result = printer::network_error_result(target.address, target.port, describe(failure));
  }
  const Value* ok = result.find("ok");
  const int status = ok != nullptr && ok->as_bool() ? 200 : 502;
  // The probe's own checks come before any lookup, and are the page's own
  // mistake: they leave nothing in the log. Noted before the answer, which
  // a client that is gone would cut short.
  if (!target.address.empty() && target.port.in_range(1, 65535)) {
    _note_job(route, target, reached, nullptr, status, answer_text(result));
  }
  _send_json(status, result);
}

void Handler::_print(std::string_view route, const PrinterTarget& target, const Value& request) {
  const Value* zpl = request.find("zpl");
  if (const std::optional<std::string_view> failed = print_check(target, zpl)) {
    _send(400, *failed);
    return;
  }
  _send_job(route, target, zpl->as_string());
}

void Handler::_send_job(std::string_view route, const PrinterTarget& target, const Text& zpl) {
  int status = 200;
  Text text(texts::SENT);
  printer::Reached reached;
  try {
    agent_.send(target.address, target.port, zpl, agent_.printer_limits, _allowed_printers(),
                reached);
  } catch (const platform::NoAllowedAddress&) {
    _refuse_printer(target, Form::text);
    return;
  } catch (const platform::TimeoutError&) {
    status = 502;
    text = texts::PRINTER_TIMEOUT;
  } catch (const platform::RefusedError&) {
    status = 502;
    text = texts::PRINTER_REFUSED;
  } catch (const std::exception& failure) {
    status = 500;
    text = texts::SEND_ERROR;
    text += describe(failure);
  }
  // Noted before the answer, which a client that is gone would cut short.
  _note_job(route, target, reached, &zpl, status, text);
  _send(status, text);
}

}  // namespace http
