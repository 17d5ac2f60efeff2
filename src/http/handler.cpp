#include "http/handler.h"

#include <chrono>
#include <exception>

#include "common/values.h"
#include "http/host_rule.h"
#include "platform/errors.h"
#include "printer/printer.h"

namespace http {
namespace {

using common::Text;
using common::Value;

constexpr std::string_view NOT_FOUND = "not found";
constexpr std::string_view INVALID_JSON = "invalid json: ";
constexpr std::string_view MISSING_IP = "missing ip (set in Halvora or zpl_agent_config.json)";
constexpr std::string_view INVALID_PORT = "invalid port";
constexpr std::string_view MISSING_ZPL = "missing zpl";
constexpr std::string_view SENT = "sent";
constexpr std::string_view PRINTER_TIMEOUT = "socket timeout connecting to printer";
constexpr std::string_view PRINTER_REFUSED = "connection refused (check printer IP/port)";
constexpr std::string_view SEND_ERROR = "error: ";
constexpr std::string_view ORIGIN_NOT_ALLOWED = "origin not allowed";
constexpr std::string_view PRINTER_NOT_ALLOWED = "printer not allowed";
constexpr std::string_view POLICY_UNREADABLE = "policy unreadable";
constexpr std::string_view HOST_NOT_ALLOWED = "host not allowed";
constexpr std::string_view PRINT_ROUTE = "/print";
constexpr std::string_view PROBE_ROUTE = "/probe";
constexpr std::string_view STATUS_ROUTE = "/status";

Text describe(const std::exception& failure) { return common::decode_utf8_lenient(failure.what()); }

Text concat(std::string_view a, const Text& b) {
  Text t(a);
  t += b;
  return t;
}

// GET and HEAD: the target up to "?", trailing slashes removed, "" as "/".
bool is_health_target(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() || path == "/health";
}

// POST: only trailing slashes go; the query stays part of the path.
std::string_view post_path(std::string_view target) {
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  return target;
}

std::string_view kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "a boolean";
    case Value::Kind::integer:
    case Value::Kind::number:
      return "a number";
    case Value::Kind::string:
      return "a string";
    case Value::Kind::array:
      return "an array";
    case Value::Kind::object:
      return "an object";
  }
  return "a value";
}

enum class Route { probe, status, print, other };

Route route_of(std::string_view path) {
  if (path == PROBE_ROUTE) return Route::probe;
  if (path == STATUS_ROUTE) return Route::status;
  if (path == PRINT_ROUTE) return Route::print;
  return Route::other;
}

// The first of print's checks that fails, in their order; nullopt when the
// job may go. `zpl` is the request's member, absent or not.
std::optional<std::string_view> print_check(const PrinterTarget& target, const Value* zpl) {
  if (target.address.empty()) return MISSING_IP;
  if (!target.port.in_range(1, 65535)) return INVALID_PORT;
  if (common::is_absent(zpl) || !zpl->is(Value::Kind::string) ||
      common::is_blank(zpl->as_string())) {
    return MISSING_ZPL;
  }
  return std::nullopt;
}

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

std::string printer_name(const Text& address, const common::BigInt& port) {
  std::string name = common::encode_utf8(address);
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return name + ":" + port.to_string();
}

PrinterTarget printer_target(const Value& request, const PrinterDefaults& defaults) {
  const Value* ip = request.find("ip");
  PrinterTarget target{
      common::trim(common::is_absent(ip) ? defaults.default_ip : common::read_text(*ip)),
      defaults.port()};
  if (const Value* requested = request.find("port"); !common::is_absent(requested)) {
    try {
      target.port = common::read_integer(*requested);
    } catch (const common::ValueError&) {
      // An unreadable request port means 9100, not the default port.
      target.port = printer::DEFAULT_PORT;
    }
  }
  return target;
}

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

void Handler::log_message(std::string_view, int, std::string_view) {}

void Handler::handle() {
  try {
    // Every write has its own deadline (write_limit_), so only receiving
    // needs the socket's limit.
    connection_.set_receive_timeout(agent_.request_timeout);
    write_limit_ = agent_.request_timeout;  // a slow reader must not stretch one write past it
    handle_one_request();
  } catch (const platform::OsError&) {
    // A time-out, a reset or a broken pipe: the client is gone or too slow,
    // and nobody is left to answer.
  }
}

void Handler::_cors_headers() {
  send_header("Access-Control-Allow-Origin", "*");
  send_header("Access-Control-Allow-Headers",
              "Content-Type, Access-Control-Request-Private-Network, "
              "Access-Control-Request-Local-Network");
  send_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS, HEAD");
  send_header("Access-Control-Allow-Private-Network", "true");
  send_header("Access-Control-Allow-Local-Network", "true");
  send_header("Connection", "close");
}

void Handler::_send(int code, common::TextView body, std::string_view content_type) {
  send_response(code);
  send_header("Content-Type", content_type);
  _cors_headers();
  // Only a lone surrogate needs rewriting; any other text is already the
  // bytes to send.
  if (common::has_surrogate(body)) {
    end_headers(common::encode_utf8(body));
  } else {
    end_headers(body);
  }
}

void Handler::_send_json(int code, const Value& payload) {
  const std::string json = common::write_json(payload);
  _send(code, json, "application/json");
}

void Handler::do_OPTIONS() { _send(204, ""); }

void Handler::do_HEAD() {
  if (!_admit(Form::head, false)) return;
  if (!is_health_target(path_)) {
    send_error(404);
    return;
  }
  const std::string json = common::write_json(health_payload(agent_));
  send_response(200);
  send_header("Content-Type", "application/json");
  send_header("Content-Length", std::to_string(json.size()));
  _cors_headers();
  end_headers();
}

void Handler::do_GET() {
  if (!_admit(Form::text, false)) return;
  if (is_health_target(path_)) {
    _send_json(200, health_payload(agent_));
  } else {
    _send(404, NOT_FOUND);
  }
}

ReceivedBytes Handler::_read_body() {
  const std::optional<std::string_view> field = header("Content-Length");
  if (!field) return {};
  const Text text = common::latin1_to_text(*field);
  if (common::trim(text).empty()) return {};
  const common::BigInt announced = common::read_integer(text);
  if (announced.is_negative() || announced.is_zero()) return {};
  const std::size_t length = announced.in_range(0, static_cast<std::int64_t>(agent_.max_body_bytes))
                                 ? static_cast<std::size_t>(*announced.to_int64())
                                 : agent_.max_body_bytes;
  return rfile_.read(length);
}

Value Handler::_parse_payload() {
  const ReceivedBytes body = _read_body();
  if (body.empty()) return Value::object({});
  // The reader decodes as it goes: the body is not copied before it is read.
  return common::parse_json(body.view());
}

const common::LoadedPolicy& Handler::_policy() {
  if (!policy_read_) {
    policy_ = agent_.policy();
    policy_read_ = true;
  }
  return policy_;
}

std::optional<std::string_view> Handler::_foreign_host() const {
  for (const auto& [name, value] : headers_) {
    if (iequals(name, "Host") && !is_own_host(value, agent_.host, agent_.port)) return value;
  }
  return std::nullopt;
}

// Under an origins policy one Origin is judged; two are refused whatever
// their values, since a check of either one would leave the other unread.
bool Handler::_origin_refused(std::string_view origin) const {
  if (!policy_.policy.allowed_origins) return false;
  return header_count("Origin") > 1 || !policy_.policy.allows_origin(origin);
}

bool Handler::_admit(Form form, bool reaches_printer) {
  // The Host is judged before the file is read: a loopback Host costs no
  // open, and only a foreign one needs to know whether a policy exists.
  const std::optional<std::string_view> host = _foreign_host();
  if (host &&
      (agent_.policy_required || _policy().status != common::LoadedPolicy::Status::absent)) {
    agent_.note_refusal(Refusal::host, *host);
    _refuse(form, HOST_NOT_ALLOWED);
    return false;
  }
  const std::optional<std::string_view> origin = header("Origin");
  // Without an Origin a local program asks, and only a printer is the
  // policy's concern; with no file the policy restricts nothing.
  if (!origin && !reaches_printer) return true;
  if (_policy().status == common::LoadedPolicy::Status::unusable) {
    _refuse(form, POLICY_UNREADABLE);  // fails closed: nothing is half-checked
    return false;
  }
  if (origin && _origin_refused(*origin)) {
    agent_.note_refusal(Refusal::origin, *origin);
    _refuse(form, ORIGIN_NOT_ALLOWED);
    return false;
  }
  return true;
}

void Handler::_refuse(Form form, std::string_view text) {
  switch (form) {
    case Form::probe:
      _send_json(403, Value::object(
                          {{"ok", Value::boolean(false)}, {"error", Value::string(Text(text))}}));
      return;
    case Form::head:
      send_response(403);
      send_header("Content-Type", "text/plain");
      _cors_headers();
      end_headers();
      return;
    case Form::text:
      _send(403, text);
      return;
  }
}

printer::AddressFilter Handler::_allowed_printers() const {
  if (!policy_.policy.allowed_printers) return {};
  return [this](std::span<const std::uint8_t> address, std::uint16_t port) {
    return policy_.policy.allows_printer(address, port);
  };
}

void Handler::_refuse_printer(const PrinterTarget& target, Form form) {
  agent_.note_refusal(Refusal::printer, printer_name(target.address, target.port));
  if (form == Form::probe) {
    _send_json(403, Value::object({{"ok", Value::boolean(false)},
                                   {"ip", Value::string(target.address)},
                                   {"port", Value::integer(target.port)},
                                   {"error", Value::string(Text(PRINTER_NOT_ALLOWED))}}));
  } else {
    _send(403, PRINTER_NOT_ALLOWED);
  }
}

// The road of one POST: admission, print request, printer target, the
// route's checks, the send, the answer.
void Handler::do_POST() {
  const Route route = route_of(post_path(path_));
  const Form form = route == Route::probe || route == Route::status ? Form::probe : Form::text;
  if (!_admit(form, route != Route::other)) return;
  const PrinterDefaults defaults = agent_.printer_defaults();
  const std::optional<Value> request = _print_request();
  if (!request) return;
  const PrinterTarget target = printer_target(*request, defaults);
  switch (route) {
    case Route::probe:
      _probe(PROBE_ROUTE, target, agent_.probe);
      return;
    case Route::status:
      _probe(STATUS_ROUTE, target, agent_.status);
      return;
    case Route::print:
      _print(target, *request);
      return;
    case Route::other:
      _send(404, NOT_FOUND);
      return;
  }
}

std::optional<Value> Handler::_print_request() {
  try {
    Value payload = _parse_payload();
    if (!payload.is(Value::Kind::object)) {
      // Only an object can carry ip, port and zpl.
      throw std::runtime_error("expected a JSON object, got " +
                               std::string(kind_name(payload.kind())));
    }
    return payload;
  } catch (const std::exception& failure) {
    _send(400, concat(INVALID_JSON, describe(failure)));
    return std::nullopt;
  }
}

void Handler::_note_job(std::string_view route, const PrinterTarget& target, const Text* zpl,
                        int status, common::TextView text) const {
  if (agent_.note_job == nullptr) return;
  agent_.note_job(Job{route, header("Origin"), target.address, target.port, zpl, status, text});
}

void Handler::_probe(std::string_view route, const PrinterTarget& target, ProbeLink ask) {
  Value result;
  try {
    // The link makes the address and port checks itself, before any lookup.
    result = ask(target.address, target.port, agent_.printer_limits, _allowed_printers());
  } catch (const platform::NoAllowedAddress&) {
    _refuse_printer(target, Form::probe);
    return;
  } catch (const std::exception& failure) {
    // An address the resolver cannot even take is answered like a lookup
    // that failed.
    result = printer::network_error_result(target.address, target.port, describe(failure));
  }
  const Value* ok = result.find("ok");
  const int status = ok != nullptr && ok->as_bool() ? 200 : 502;
  // The probe's own checks come before any lookup: only a target that
  // passes them went out to a printer. Noted before the answer, which a
  // client that is gone would cut short.
  if (!target.address.empty() && target.port.in_range(1, 65535)) {
    _note_job(route, target, nullptr, status, answer_text(result));
  }
  _send_json(status, result);
}

void Handler::_print(const PrinterTarget& target, const Value& request) {
  const Value* zpl = request.find("zpl");
  if (const std::optional<std::string_view> failed = print_check(target, zpl)) {
    _send(400, *failed);
    return;
  }
  _send_job(target, zpl->as_string());
}

void Handler::_send_job(const PrinterTarget& target, const Text& zpl) {
  int status = 200;
  Text text(SENT);
  try {
    agent_.send(target.address, target.port, zpl, agent_.printer_limits, _allowed_printers());
  } catch (const platform::NoAllowedAddress&) {
    _refuse_printer(target, Form::text);
    return;
  } catch (const platform::TimeoutError&) {
    status = 502;
    text = PRINTER_TIMEOUT;
  } catch (const platform::RefusedError&) {
    status = 502;
    text = PRINTER_REFUSED;
  } catch (const std::exception& failure) {
    status = 500;
    text = concat(SEND_ERROR, describe(failure));
  }
  // Noted before the answer, which a client that is gone would cut short.
  _note_job(PRINT_ROUTE, target, &zpl, status, text);
  _send(status, text);
}

}  // namespace http
