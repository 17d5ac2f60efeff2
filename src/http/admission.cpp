// The admission step: the Host, the origin and the administrator's policy,
// and the printer check that the policy's reading stays for.
#include "common/values.h"
#include "http/handler.h"
#include "http/host_rule.h"
#include "http/texts.h"

namespace http {

using common::Text;
using common::Value;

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
    _refuse(form, texts::HOST_NOT_ALLOWED);
    return false;
  }
  const std::optional<std::string_view> origin = header("Origin");
  // Without an Origin a local program asks, and only a printer is the
  // policy's concern; with no file the policy restricts nothing.
  if (!origin && !reaches_printer) return true;
  if (_policy().status == common::LoadedPolicy::Status::unusable) {
    _refuse(form, texts::POLICY_UNREADABLE);  // fails closed: nothing is half-checked
    return false;
  }
  if (origin && _origin_refused(*origin)) {
    agent_.note_refusal(Refusal::origin, *origin);
    _refuse(form, texts::ORIGIN_NOT_ALLOWED);
    return false;
  }
  return true;
}

void Handler::_refuse(Form form, std::string_view text) {
  switch (form) {
    case Form::json:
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
  if (form == Form::json) {
    _send_json(403, Value::object({{"ok", Value::boolean(false)},
                                   {"ip", Value::string(target.address)},
                                   {"port", Value::integer(target.port)},
                                   {"error", Value::string(Text(texts::PRINTER_NOT_ALLOWED))}}));
  } else {
    _send(403, texts::PRINTER_NOT_ALLOWED);
  }
}

}  // namespace http
