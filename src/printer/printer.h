// The printer link: a reachability test and the sending of one job to a
// printer's raw port. Each call opens its own connection and closes it
// before it returns, whatever the outcome.
#pragma once

#include <chrono>

#include "common/bigint.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/socket.h"
#include "printer/status_frames.h"

namespace printer {

// The raw printing port of label printers, where nothing else names one.
inline constexpr int DEFAULT_PORT = 9100;

// The time limits of one call: each connection attempt has `connect`; a
// job's bytes (or the status question) must all be taken within `send` from
// the start of the send; the status answer must come within `answer` of the
// end of the question, and ends sooner once a usable part of it is there and
// `quiet` has passed without a new byte.
struct Limits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds send;
  std::chrono::milliseconds answer;
  std::chrono::milliseconds quiet = answer;  // unset: no sooner end
};

// Which of the resolver's addresses a call may try (platform::AddressFilter;
// empty: every one). One that turns them all down makes the call throw
// platform::NoAllowedAddress before anything is connected; so does a name
// that does not resolve, when a filter is given.
using AddressFilter = platform::AddressFilter;

// What each call below reached, for the record of a job: it fills `reached`
// whatever its outcome, exceptions included (platform::Contact): the
// address and port it connected to, or last tried; empty when it made no
// attempt (the checks before any lookup, a name that does not resolve, no
// allowed address, a host the resolver cannot take).
using Reached = platform::Contact;

// Connects and closes at once, writing and reading nothing. Returns the
// probe result object: "missing ip" and "invalid port" before any lookup,
// else reachable, "timeout", "refused" or the system's description, each
// with its hint. Throws only failures outside the network classes (an
// address the resolver cannot take: std::invalid_argument; no allowed
// address: platform::NoAllowedAddress).
[[nodiscard]] common::Value probe_printer(const common::Text& ip, const common::BigInt& port,
                                          const Limits& limits, const AddressFilter& allowed,
                                          Reached& reached);

// The probe result of a network error: `error` holds the description.
[[nodiscard]] common::Value network_error_result(const common::Text& ip, const common::BigInt& port,
                                                 const common::Text& description);

// Asks the printer for its state: the probe's own results for a missing
// address, an invalid port and a failed connection (the probe's exceptions
// too); once connected, writes exactly STATUS_QUESTION in one write, reads
// at most STATUS_MAX_BYTES of answer within limits.answer (and
// limits.quiet), and closes. Returns the
// status result object (status_result).
[[nodiscard]] common::Value printer_status(const common::Text& ip, const common::BigInt& port,
                                           const Limits& limits, const AddressFilter& allowed,
                                           Reached& reached);

// As above, also giving the reading behind the result (silent when no
// question was asked).
[[nodiscard]] common::Value printer_status_reading(const common::Text& ip,
                                                   const common::BigInt& port,
                                                   const Limits& limits,
                                                   const AddressFilter& allowed, Reached& reached,
                                                   StatusReading& reading);

// Connects and asks the status question as printer_status does, giving the
// reading alone. Throws the connection's failures (platform::TimeoutError,
// RefusedError, OsError, NoAllowedAddress, ...). Precondition: `ip`
// non-empty, `port` in 1..65535.
[[nodiscard]] StatusReading ask_printer(const common::Text& ip, const common::BigInt& port,
                                        const Limits& limits, const AddressFilter& allowed,
                                        Reached& reached);

// The status result for a final reading (never partial): ok, ip, port,
// ready, problems, warnings, formats_in_buffer, labels_remaining (null when
// the printer did not give them); or ok false with
// "no status" or "unreadable status" and a hint.
[[nodiscard]] common::Value status_result(const common::Text& ip, const common::BigInt& port,
                                          const StatusReading& reading);

// Sends the UTF-8 form of `zpl` (an unpaired surrogate as '?') and closes
// with the default close. Precondition: `ip` non-empty, `port` in 1..65535.
// Throws platform::TimeoutError, platform::RefusedError, platform::OsError
// (network errors) or any other failure, platform::NoAllowedAddress among
// them, unchanged.
void send_zpl(const common::Text& ip, const common::BigInt& port, const common::Text& zpl,
              const Limits& limits, const AddressFilter& allowed, Reached& reached);

}  // namespace printer
