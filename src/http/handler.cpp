// The request frame's part of the handler (the time limit, the response
// writers with the CORS header set) and the dispatch of a POST to its route.
// The steps of the road have a file each: admission.cpp, body.cpp,
// target.cpp and routes.cpp.
#include "http/handler.h"

#include "http/texts.h"
#include "platform/errors.h"

namespace http {
namespace {

using common::Value;

// POST: only trailing slashes go; the query stays part of the path.
std::string_view post_path(std::string_view target) {
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  return target;
}

enum class Route {
  probe,
  status,
  print,
  printers_print,
  printers_status,
  print_confirm,
  printers_print_confirm,
  other
};

Route route_of(std::string_view path) {
  if (path == texts::PROBE_ROUTE) return Route::probe;
  if (path == texts::STATUS_ROUTE) return Route::status;
  if (path == texts::PRINT_ROUTE) return Route::print;
  if (path == texts::PRINTERS_PRINT_ROUTE) return Route::printers_print;
  if (path == texts::PRINTERS_STATUS_ROUTE) return Route::printers_status;
  if (path == texts::PRINT_CONFIRM_ROUTE) return Route::print_confirm;
  if (path == texts::PRINTERS_PRINT_CONFIRM_ROUTE) return Route::printers_print_confirm;
  return Route::other;
}

}  // namespace

common::Text describe(const std::exception& failure) {
  return common::decode_utf8_lenient(failure.what());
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

// The road of one POST: admission, print request, printer target, the
// route's checks, the send, the answer.
void Handler::do_POST() {
  Route route = route_of(post_path(path_));
  // A build without the confirming link has no such routes.
  if ((route == Route::print_confirm && agent_.confirm == nullptr) ||
      (route == Route::printers_print_confirm && agent_.job_state == nullptr)) {
    route = Route::other;
  }
  const Form form = route == Route::probe || route == Route::status ||
                            route == Route::printers_status || route == Route::print_confirm ||
                            route == Route::printers_print_confirm
                        ? Form::probe
                        : Form::text;
  if (!_admit(form, route != Route::other)) return;
  if (route == Route::printers_print || route == Route::printers_status ||
      route == Route::printers_print_confirm) {
    // An installed printer needs no network defaults.
    _installed(route == Route::printers_print    ? Installed::print
               : route == Route::printers_status ? Installed::status
                                                 : Installed::confirm);
    return;
  }
  const PrinterDefaults defaults = agent_.printer_defaults();
  const std::optional<Value> request =
      _print_request(route == Route::print_confirm ? Form::probe : Form::text);
  if (!request) return;
  const PrinterTarget target = printer_target(*request, defaults);
  switch (route) {
    case Route::probe:
      _probe(texts::PROBE_ROUTE, target, agent_.probe);
      return;
    case Route::status:
      _probe(texts::STATUS_ROUTE, target, agent_.status);
      return;
    case Route::print:
      _print(target, *request);
      return;
    case Route::print_confirm:
      _confirm(target, *request);
      return;
    case Route::printers_print:
    case Route::printers_print_confirm:
    case Route::printers_status:
    case Route::other:
      _send(404, texts::NOT_FOUND);
      return;
  }
}

}  // namespace http
