#include "printer/printer.h"

#include "platform/errors.h"
#include "platform/socket.h"

namespace printer {
namespace {

constexpr std::string_view HINT_TIMEOUT =
    "Printer not reachable from this PC \u2014 verify IP, power, and same network/VLAN.";
constexpr std::string_view HINT_REFUSED =
    "Connection refused \u2014 wrong IP or port (Zebra uses 9100).";
constexpr std::string_view HINT_NETWORK = "Network error \u2014 check cable/Wi-Fi and firewall.";

using common::Text;
using common::Value;

Value text(std::string_view s) { return Value::string(Text(s)); }

Value failure(const Text& ip, const common::BigInt& port, Value error, std::string_view hint) {
  return Value::object({{"ok", Value::boolean(false)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"error", std::move(error)},
                        {"hint", text(hint)}});
}

platform::Socket connect(const Text& ip, const common::BigInt& port, const Limits& limits,
                         const AddressFilter& allowed) {
  try {
    return platform::connect_tcp(common::encode_utf8(ip), port.to_string(), limits.connect,
                                 allowed);
  } catch (const platform::ResolveError&) {
    // A name that does not resolve has no allowed address either. Told
    // apart from a name whose addresses were all turned down, the answer
    // would let a page find out which host names exist inside.
    if (allowed) throw platform::NoAllowedAddress();
    throw;
  }
}

}  // namespace

Value network_error_result(const Text& ip, const common::BigInt& port, const Text& description) {
  return failure(ip, port, Value::string(description), HINT_NETWORK);
}

Value probe_printer(const Text& ip, const common::BigInt& port, const Limits& limits,
                    const AddressFilter& allowed) {
  if (ip.empty()) {
    return Value::object({{"ok", Value::boolean(false)}, {"error", text("missing ip")}});
  }
  if (!port.in_range(1, 65535)) {
    return Value::object({{"ok", Value::boolean(false)}, {"error", text("invalid port")}});
  }
  try {
    connect(ip, port, limits, allowed).close();
  } catch (const platform::TimeoutError&) {
    return failure(ip, port, text("timeout"), HINT_TIMEOUT);
  } catch (const platform::RefusedError&) {
    return failure(ip, port, text("refused"), HINT_REFUSED);
  } catch (const platform::OsError& e) {
    return network_error_result(ip, port, common::decode_utf8_lenient(e.what()));
  }
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"message", text("printer reachable")}});
}

void send_zpl(const Text& ip, const common::BigInt& port, const Text& zpl, const Limits& limits,
              const AddressFilter& allowed) {
  platform::Socket connection = connect(ip, port, limits, allowed);
  const auto deadline = std::chrono::steady_clock::now() + limits.send;
  // One limit for the whole job, not renewed after partial writes. The job
  // is already UTF-8 unless it holds a surrogate; only then is it rewritten.
  if (common::has_surrogate(zpl)) {
    connection.send_all_until(common::encode_utf8(zpl), deadline);
  } else {
    connection.send_all_until(zpl, deadline);
  }
  // The socket's destructor closes it: no shutdown, no linger, nothing read.
}

}  // namespace printer
