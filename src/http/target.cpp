/*
 * Builds the printer that a print request aims at, checks it for the print route, and formats the
 * name the log uses for it. printer_target takes the request's ip and port members and falls back
 * to the defaults. It keeps an empty address or an out-of-range port as they are, because
 * print_check is where they are refused.
 */
#include "http/target.h"

#include "common/values.h"
#include "http/texts.h"
#include "printer/printer.h"

namespace http {

using common::Text;
using common::Value;

PrinterTarget printer_target(const Value& request, const PrinterDefaults& defaults) {
  const Value* ip = request.find("ip");
  PrinterTarget target{
      common::trim(common::is_absent(ip) ? defaults.default_ip : common::read_text(*ip)),
      defaults.port()};
  // A present port member always replaces the default port, even when it cannot be read.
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

std::optional<std::string_view> print_check(const PrinterTarget& target, const Value* zpl) {
  if (target.address.empty()) return texts::MISSING_IP;
  // The check runs on the BigInt, so a port of 0 or 70000 gets INVALID_PORT.
  if (!target.port.in_range(1, 65535)) return texts::INVALID_PORT;
  if (common::is_absent(zpl) || !zpl->is(Value::Kind::string) ||
      common::is_blank(zpl->as_string())) {
    return texts::MISSING_ZPL;
  }
  return std::nullopt;
}

std::string printer_name(const Text& address, const common::BigInt& port) {
  std::string name = common::encode_utf8(address);
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return name + ":" + port.to_string();
}

}  // namespace http
