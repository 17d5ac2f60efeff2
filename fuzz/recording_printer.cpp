#include "recording_printer.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "platform/errors.h"
#include "printer/printer.h"

namespace printer {
namespace recording {
namespace {

std::mutex calls_mutex;
std::vector<Call> calls;

void record(Call call) {
  std::lock_guard lock(calls_mutex);
  calls.push_back(std::move(call));
}

// Throws what a connection to `ip` would throw.
void connect(const std::string& ip) {
  if (ip == TIMEOUT_ADDRESS) throw platform::TimeoutError(ETIMEDOUT, "timed out");
  if (ip == REFUSED_ADDRESS) throw platform::RefusedError(ECONNREFUSED, "Connection refused");
  if (ip == UNREACHABLE_ADDRESS) {
    throw platform::OsError(ENETUNREACH, std::string(UNREACHABLE_TEXT));
  }
  if (ip == OTHER_FAILURE_ADDRESS) throw std::runtime_error(std::string(OTHER_FAILURE_TEXT));
}

}  // namespace

std::vector<Call> take_calls() {
  std::lock_guard lock(calls_mutex);
  std::vector<Call> taken;
  taken.swap(calls);
  return taken;
}

}  // namespace recording

namespace {

using common::Text;
using common::Value;

Value text(std::string_view ascii) { return Value::string(common::Text(ascii)); }

Value failure(const Text& ip, const common::BigInt& port, Value error) {
  return Value::object({{"ok", Value::boolean(false)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"error", std::move(error)},
                        {"hint", text("recorded hint")}});
}

}  // namespace

Value network_error_result(const Text& ip, const common::BigInt& port, const Text& description) {
  return failure(ip, port, Value::string(description));
}

Value probe_printer(const Text& ip, const common::BigInt& port, const Limits&,
                    const AddressFilter&) {
  // The checks that come before any lookup, as in the real link.
  if (ip.empty()) {
    return Value::object({{"ok", Value::boolean(false)}, {"error", text("missing ip")}});
  }
  if (!port.in_range(1, 65535)) {
    return Value::object({{"ok", Value::boolean(false)}, {"error", text("invalid port")}});
  }
  const std::string address = common::encode_utf8(ip);
  recording::record({true, address, port.to_string(), {}});
  try {
    recording::connect(address);
  } catch (const platform::TimeoutError&) {
    return failure(ip, port, text("timeout"));
  } catch (const platform::RefusedError&) {
    return failure(ip, port, text("refused"));
  } catch (const platform::OsError& e) {
    return network_error_result(ip, port, common::decode_utf8_lenient(e.what()));
  }
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"message", text("printer reachable")}});
}

void send_zpl(const Text& ip, const common::BigInt& port, const Text& zpl, const Limits&,
              const AddressFilter&) {
  const std::string address = common::encode_utf8(ip);
  recording::record({false, address, port.to_string(), common::encode_utf8(zpl)});
  recording::connect(address);
}

}  // namespace printer
