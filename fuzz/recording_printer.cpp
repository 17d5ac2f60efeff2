#include "recording_printer.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/spooler.h"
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

// Every address "resolves" to itself: the attempt names the request's text.
void attempt(Reached& reached, const std::string& address, const common::BigInt& port) {
  reached.endpoint = address + ":" + port.to_string();
}

Value probe(const Text& ip, const common::BigInt& port, const Limits& limits,
            const AddressFilter& allowed, Reached& reached) {
  // The real link answers these itself, before any lookup.
  if (ip.empty() || !port.in_range(1, 65535)) {
    return probe_printer(ip, port, limits, allowed, reached);
  }
  const std::string address = common::encode_utf8(ip);
  record({true, address, port.to_string(), {}});
  attempt(reached, address, port);
  try {
    connect(address);
  } catch (const platform::OsError& e) {
    // The route reads only "ok"; the real link's wording is its own tests'.
    return network_error_result(ip, port, common::decode_utf8_lenient(e.what()));
  }
  return Value::object({{"ok", Value::boolean(true)}});
}

Value status(const Text& ip, const common::BigInt& port, const Limits& limits,
             const AddressFilter& allowed, Reached& reached) {
  if (ip.empty() || !port.in_range(1, 65535)) {
    return printer_status(ip, port, limits, allowed, reached);
  }
  const std::string address = common::encode_utf8(ip);
  record({true, address, port.to_string(), std::string(STATUS_QUESTION)});
  attempt(reached, address, port);
  try {
    connect(address);
  } catch (const platform::OsError& e) {
    return network_error_result(ip, port, common::decode_utf8_lenient(e.what()));
  }
  return status_result(ip, port, read_status(status_answer(address), true));
}

void send(const Text& ip, const common::BigInt& port, const Text& zpl, const Limits&,
          const AddressFilter&, Reached& reached) {
  const std::string address = common::encode_utf8(ip);
  record({false, address, port.to_string(), common::encode_utf8(zpl)});
  attempt(reached, address, port);
  connect(address);
}

}  // namespace

std::string_view status_answer(std::string_view address) {
  if (address == SILENT_ADDRESS) return "";
  if (address == GARBLED_ADDRESS) return "HTTP/1.1 400 Bad Request\r\n\r\n";
  if (address == TROUBLED_ADDRESS) {
    return "\x02\r\n"
           "PRINTER STATUS\r\n"
           "   ERRORS:         1 00000000 00000005\r\n"
           "   WARNINGS:       1 00000000 00000008\r\n"
           "\x03\r\n";
  }
  return "\x02\r\n"
         "PRINTER STATUS\r\n"
         "   ERRORS:         0 00000000 00000000\r\n"
         "   WARNINGS:       0 00000000 00000000\r\n"
         "\x03\r\n"
         "\x02"
         "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
         "\x02"
         "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n"
         "\x02"
         "1234,0\x03\r\n";
}

// The spooler: never the machine's; none is there.
[[noreturn]] void no_spooler() { throw platform::spooler::NoSpooler(NO_SPOOLER_TEXT); }
std::vector<platform::spooler::Printer> list_printers(std::chrono::milliseconds) { no_spooler(); }
std::uint64_t print_raw(std::string_view, std::shared_ptr<const std::string>, std::string_view,
                        std::uint64_t, std::chrono::milliseconds) {
  no_spooler();
}
platform::spooler::QueueState queue_state(std::string_view, std::chrono::milliseconds) {
  no_spooler();
}

http::Agent with_recorder(http::Agent agent) {
  agent.probe = probe;
  agent.send = send;
  agent.status = status;
  agent.list_printers = list_printers;
  agent.print_raw = print_raw;
  agent.queue_state = queue_state;
  // No confirming link: a confirm would ask the network or the spooler.
  agent.confirm = nullptr;
  agent.job_state = nullptr;
  return agent;
}

std::vector<Call> take_calls() {
  std::lock_guard lock(calls_mutex);
  std::vector<Call> taken;
  taken.swap(calls);
  return taken;
}

}  // namespace printer::recording
