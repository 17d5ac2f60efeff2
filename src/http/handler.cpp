// The request frame's part of the handler (the time limit, the response
// writers with the CORS header set) and the dispatch of a request to its row
// of the table of routes.
// The steps of the road have a file each: admission.cpp, body.cpp,
// target.cpp and routes.cpp.
#include "http/handler.h"

#include "http/route_table.h"
#include "http/texts.h"
#include "platform/errors.h"

namespace http {

using common::Value;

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
  send_header("Access-Control-Allow-Methods", texts::ALLOWED_METHODS);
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
void Handler::do_HEAD() { _dispatch(method::HEAD); }
void Handler::do_GET() { _dispatch(method::GET); }
void Handler::do_POST() { _dispatch(method::POST); }

bool Handler::_head() const { return method_ == method::HEAD; }

void Handler::_dispatch(unsigned method) {
  method_ = method;
  const Route* route = find_route(method, path_);
  const Form form = _head() ? Form::head : route != nullptr ? route->form : Form::text;
  if (!_admit(form, route != nullptr && route->reach != Reach::none)) return;
  if (route != nullptr) {
    (this->*route->run)(*route);
  } else {
    _not_found();
  }
}

void Handler::_not_found() {
  if (_head()) {
    send_error(404);
    return;
  }
  if (method_ == method::POST) {
    // Every POST reads the defaults and its body, whatever its path: an
    // unreadable body is answered as on every route.
    static_cast<void>(agent_.printer_defaults());
    if (!_print_request()) return;
  }
  _send(404, texts::NOT_FOUND);
}

std::optional<Handler::NetworkRequest> Handler::_network_request(Form form) {
  const PrinterDefaults defaults = agent_.printer_defaults();
  std::optional<Value> request = _print_request(form);
  if (!request) return std::nullopt;
  PrinterTarget target = printer_target(*request, defaults);
  return NetworkRequest{std::move(*request), std::move(target)};
}

}  // namespace http
