#include "recording_printer.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "platform/errors.h"
#include "printer/printer.h"

namespace printer::recording {
namespace {

using common::Text;
using common::Value;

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

Value probe(const Text& ip, const common::BigInt& port, const Limits& limits,
            const AddressFilter& allowed) {
  // The real link answers these itself, before any lookup.
  if (ip.empty() || !port.in_range(1, 65535)) return probe_printer(ip, port, limits, allowed);
  const std::string address = common::encode_utf8(ip);
  record({true, address, port.to_string(), {}});
  try {
    connect(address);
  } catch (const platform::OsError& e) {
    // The route reads only "ok"; the real link's wording is its own tests'.
    return network_error_result(ip, port, common::decode_utf8_lenient(e.what()));
  }
  return Value::object({{"ok", Value::boolean(true)}});
}

void send(const Text& ip, const common::BigInt& port, const Text& zpl, const Limits&,
          const AddressFilter&) {
  const std::string address = common::encode_utf8(ip);
  record({false, address, port.to_string(), common::encode_utf8(zpl)});
  connect(address);
}

}  // namespace

http::Agent with_recorder(http::Agent agent) {
  agent.probe = probe;
  agent.send = send;
  return agent;
}

std::vector<Call> take_calls() {
  std::lock_guard lock(calls_mutex);
  std::vector<Call> taken;
  taken.swap(calls);
  return taken;
}

}  // namespace printer::recording
