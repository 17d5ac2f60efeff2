#include "printer/printer.h"

#include "platform/errors.h"
#include "platform/socket.h"

namespace printer {
namespace {

constexpr std::u32string_view HINT_TIMEOUT =
    U"Printer not reachable from this PC \u2014 verify IP, power, and same network/VLAN.";
constexpr std::u32string_view HINT_REFUSED =
    U"Connection refused \u2014 wrong IP or port (Zebra uses 9100).";
constexpr std::u32string_view HINT_NETWORK =
    U"Network error \u2014 check cable/Wi-Fi and firewall.";

using common::Text;
using common::Value;

Value text(std::u32string_view s) { return Value::string(Text(s)); }

Value failure(const Text& ip, const common::BigInt& port, Value error, std::u32string_view hint) {
  return Value::object({{U"ok", Value::boolean(false)},
                        {U"ip", Value::string(ip)},
                        {U"port", Value::integer(port)},
                        {U"error", std::move(error)},
                        {U"hint", text(hint)}});
}

platform::Socket connect(const Text& ip, const common::BigInt& port,
                         std::chrono::milliseconds timeout) {
  return platform::connect_tcp(common::encode_utf8(ip), port.to_string(), timeout);
}

}  // namespace

Value network_error_result(const Text& ip, const common::BigInt& port, const Text& description) {
  return failure(ip, port, Value::string(description), HINT_NETWORK);
}

Value probe_printer(const Text& ip, const common::BigInt& port, std::chrono::milliseconds timeout) {
  if (ip.empty()) {
    return Value::object({{U"ok", Value::boolean(false)}, {U"error", text(U"missing ip")}});
  }
  if (!port.in_range(1, 65535)) {
    return Value::object({{U"ok", Value::boolean(false)}, {U"error", text(U"invalid port")}});
  }
  try {
    connect(ip, port, timeout).close();
  } catch (const platform::TimeoutError&) {
    return failure(ip, port, text(U"timeout"), HINT_TIMEOUT);
  } catch (const platform::RefusedError&) {
    return failure(ip, port, text(U"refused"), HINT_REFUSED);
  } catch (const platform::OsError& e) {
    return network_error_result(ip, port, common::decode_utf8_lenient(e.what()));
  }
  return Value::object({{U"ok", Value::boolean(true)},
                        {U"ip", Value::string(ip)},
                        {U"port", Value::integer(port)},
                        {U"message", text(U"printer reachable")}});
}

void send_zpl(const Text& ip, const common::BigInt& port, const Text& zpl,
              std::chrono::milliseconds timeout) {
  platform::Socket connection = connect(ip, port, timeout);
  const std::string bytes = common::encode_utf8(zpl);
  // One limit for the whole job, not renewed after partial writes.
  connection.send_all_until(bytes, std::chrono::steady_clock::now() + timeout);
  // The socket's destructor closes it: no shutdown, no linger, nothing read.
}

}  // namespace printer
