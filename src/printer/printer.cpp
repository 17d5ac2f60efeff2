#include "printer/printer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/socket.h"

namespace printer {
namespace {

constexpr std::string_view HINT_TIMEOUT =
    "Printer not reachable from this PC \u2014 verify IP, power, and same network/VLAN.";
constexpr std::string_view HINT_REFUSED =
    "Connection refused \u2014 wrong IP or port (Zebra uses 9100).";
constexpr std::string_view HINT_NETWORK = "Network error \u2014 check cable/Wi-Fi and firewall.";
constexpr std::string_view HINT_NO_STATUS =
    "Printer took the connection but did not answer \u2014 it may be out of labels or ribbon, "
    "have its head open, be busy with another connection, or not be a ZPL label printer.";
constexpr std::string_view HINT_UNREADABLE_STATUS =
    "Printer answer not understood \u2014 check that this address and port belong to a ZPL label "
    "printer.";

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
                         const AddressFilter& allowed, Reached& reached) {
  reached.endpoint.clear();
  try {
    return platform::connect_tcp(common::encode_utf8(ip), port.to_string(), limits.connect, allowed,
                                 &reached);
  } catch (const platform::ResolveError&) {
    // A name that does not resolve has no allowed address either. Told
    // apart from a name whose addresses were all turned down, the answer
    // would let a page find out which host names exist inside.
    if (allowed) throw platform::NoAllowedAddress();
    throw;
  }
}

// The probe's road up to the connection: its checks, then the connection
// step with every network failure as its result. nullopt: `connection` is
// connected.
std::optional<Value> connect_step(const Text& ip, const common::BigInt& port, const Limits& limits,
                                  const AddressFilter& allowed, platform::Socket& connection,
                                  Reached& reached) {
  reached.endpoint.clear();
  if (ip.empty()) {
    return Value::object({{"ok", Value::boolean(false)}, {"error", text("missing ip")}});
  }
  if (!port.in_range(1, 65535)) {
    return Value::object({{"ok", Value::boolean(false)}, {"error", text("invalid port")}});
  }
  try {
    connection = connect(ip, port, limits, allowed, reached);
  } catch (const platform::TimeoutError&) {
    return failure(ip, port, text("timeout"), HINT_TIMEOUT);
  } catch (const platform::RefusedError&) {
    return failure(ip, port, text("refused"), HINT_REFUSED);
  } catch (const platform::OsError& e) {
    return failure(ip, port, Value::string(common::decode_utf8_lenient(e.what())), HINT_NETWORK);
  }
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// Waits for more of the answer and appends it; false once the printer has
// ended or reset the connection or `deadline` has passed.
bool receive_more(platform::Socket& connection, std::string& answer, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !connection.wait_readable(left)) return false;
    // Received in place, one byte past the cap: that byte tells an answer
    // that ends at the cap from a longer one.
    const std::size_t held = answer.size();
    answer.resize(STATUS_MAX_BYTES + 1);
    try {
      const std::size_t got = connection.receive(answer.data() + held, answer.size() - held);
      answer.resize(held + got);
      return got != 0;
    } catch (const platform::TimeoutError&) {
      answer.resize(held);  // readable, and yet nothing to take: wait again
    } catch (const platform::OsError&) {
      answer.resize(held);
      return false;  // a reset ends the answer as a close does
    }
  }
}

// Writes the question and reads the answer until it is complete or
// unreadable, the printer ends, the cap is passed or the time runs out;
// once a usable answer is there, `limits.quiet` without a new byte ends it
// too (a printer that knows one question only, or says less).
StatusReading ask_status(platform::Socket& connection, const Limits& limits) {
  try {
    connection.send_all_until(STATUS_QUESTION, Clock::now() + limits.send);
  } catch (const platform::OsError&) {
    return StatusReading{StatusReading::Verdict::silent, {}};  // gone before it could be asked
  }
  const Clock::time_point deadline = Clock::now() + limits.answer;
  std::string answer;
  answer.reserve(STATUS_MAX_BYTES + 1);
  for (;;) {
    // Bytes past the cap in the same receive as a complete answer are not
    // part of it.
    const std::string_view held = std::string_view(answer).substr(0, STATUS_MAX_BYTES);
    const StatusReading reading = read_status(held, false);
    if (reading.verdict != StatusReading::Verdict::partial &&
        reading.verdict != StatusReading::Verdict::usable) {
      return reading;
    }
    if (answer.size() > STATUS_MAX_BYTES)
      return StatusReading{StatusReading::Verdict::unreadable, {}};
    const Clock::time_point until = reading.verdict == StatusReading::Verdict::usable
                                        ? std::min(deadline, Clock::now() + limits.quiet)
                                        : deadline;
    if (!receive_more(connection, answer, until)) return read_status(answer, true);
  }
}

Value count(const std::optional<std::uint32_t>& n) {
  return n ? Value::integer(common::BigInt(static_cast<std::int64_t>(*n))) : Value();
}

Value words(const std::vector<std::string_view>& codes) {
  common::Array items;
  for (const std::string_view code : codes) items.push_back(text(code));
  return Value::array(std::move(items));
}

}  // namespace

Value network_error_result(const Text& ip, const common::BigInt& port, const Text& description) {
  return failure(ip, port, Value::string(description), HINT_NETWORK);
}

Value probe_printer(const Text& ip, const common::BigInt& port, const Limits& limits,
                    const AddressFilter& allowed, Reached& reached) {
  platform::Socket connection;
  if (std::optional<Value> failed = connect_step(ip, port, limits, allowed, connection, reached)) {
    return std::move(*failed);
  }
  connection.close();
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"message", text("printer reachable")}});
}

Value printer_status(const Text& ip, const common::BigInt& port, const Limits& limits,
                     const AddressFilter& allowed, Reached& reached) {
  StatusReading reading;
  return printer_status_reading(ip, port, limits, allowed, reached, reading);
}

Value printer_status_reading(const Text& ip, const common::BigInt& port, const Limits& limits,
                             const AddressFilter& allowed, Reached& reached,
                             StatusReading& reading) {
  reading = StatusReading{StatusReading::Verdict::silent, {}};
  platform::Socket connection;
  if (std::optional<Value> failed = connect_step(ip, port, limits, allowed, connection, reached)) {
    return std::move(*failed);
  }
  reading = ask_status(connection, limits);
  return status_result(ip, port, reading);
}

StatusReading ask_printer(const Text& ip, const common::BigInt& port, const Limits& limits,
                          const AddressFilter& allowed, Reached& reached) {
  platform::Socket connection = connect(ip, port, limits, allowed, reached);
  return ask_status(connection, limits);
}

Value status_result(const Text& ip, const common::BigInt& port, const StatusReading& reading) {
  switch (reading.verdict) {
    case StatusReading::Verdict::answered:
      break;
    case StatusReading::Verdict::silent:
      return failure(ip, port, text("no status"), HINT_NO_STATUS);
    case StatusReading::Verdict::partial:
    case StatusReading::Verdict::usable:
    case StatusReading::Verdict::unreadable:
      return failure(ip, port, text("unreadable status"), HINT_UNREADABLE_STATUS);
  }
  const bool ready = reading.state.problems.empty();
  return Value::object({{"ok", Value::boolean(true)},
                        {"ip", Value::string(ip)},
                        {"port", Value::integer(port)},
                        {"ready", Value::boolean(ready)},
                        {"problems", words(reading.state.problems)},
                        {"warnings", words(reading.state.warnings)},
                        {"formats_in_buffer", count(reading.state.formats_in_buffer)},
                        {"labels_remaining", count(reading.state.labels_remaining)}});
}

void send_zpl(const Text& ip, const common::BigInt& port, const Text& zpl, const Limits& limits,
              const AddressFilter& allowed, Reached& reached) {
  platform::Socket connection = connect(ip, port, limits, allowed, reached);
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
