// What the request handler reads of the agent above this layer: its fixed
// settings, the printer defaults, the administrator's policy and the printer
// link. The agent core fills one in when it starts and hands it to every
// handler, so nothing here includes the core; a test hands the handler one
// whose function pointers are its own stand-ins.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "common/policy.h"
#include "common/text.h"
#include "platform/spooler.h"
#include "printer/confirm.h"
#include "printer/printer.h"

namespace http {

// The record that the printer defaults file gives.
struct PrinterDefaults {
  common::Text default_ip;                              // trimmed; empty: no default printer
  common::BigInt default_port = printer::DEFAULT_PORT;  // any integer, no range test

  // The port that stands for the defaults in the fallback chain. A file's
  // port can read as 0 (the text "0", say), and 0 is the absent integer:
  // it falls through to the printer's own port, as a missing one does.
  [[nodiscard]] common::BigInt port() const {
    return default_port.is_zero() ? common::BigInt(printer::DEFAULT_PORT) : default_port;
  }
};

// What the service log notes at most once per value and interval: what the
// policy turned down (an origin, a printer, a Host), and a printer that the
// link made no attempt to connect to (`unreached`: a name that does not
// resolve, an address the resolver cannot take), which gets no job line;
// and an installed printer's request for which the spooler made no job
// (`not_queued`: a name it does not list, no spooler, a full queue, a
// failure before the job), which gets none either: its value is "printer:",
// the name, U+0000 and the reason.
enum class Refusal { origin, printer, host, unreached, not_queued };

// One request for which the printer link attempted a connection, for the
// service log's record of jobs. The views point into the request, the
// link's record and the answer, which outlive the call that takes it.
struct Job {
  std::string_view route;                  // the path of its row of route_table.h
  std::optional<std::string_view> origin;  // the request's Origin header
  const common::Text& address;             // the printer's, as the request gave it
  const common::BigInt& port;
  // What was connected, or last tried (printer::Reached); for an installed
  // printer "spooler:" and the spooler's number for the job.
  std::string_view reached;
  const common::Text* zpl = nullptr;  // the job sent; nullptr for a probe
  int status = 0;                     // of the answer
  common::TextView text;              // the answer's text, or its message or error
  // An installed printer's name, as the request gave it: then the printer
  // is this one, and address and port are empty.
  const common::Text* installed = nullptr;
};

struct Agent {
  std::string_view version;  // also the Server header's
  std::string host;
  common::BigInt port;
  std::size_t max_body_bytes = 0;
  std::chrono::seconds request_timeout{0};
  printer::Limits printer_limits{};
  // Reads the printer defaults afresh at every call; never fails.
  PrinterDefaults (*printer_defaults)() = nullptr;
  // Reads the policy file afresh at every call; never fails (an unusable
  // file is a status, noted in the service log).
  common::LoadedPolicy (*policy)() = nullptr;
  // Notes a refused origin, printer or Host, or a printer not reached, in
  // the service log; never fails.
  void (*note_refusal)(Refusal what, std::string_view value) = nullptr;
  // The printer link, with the contracts of printer.h.
  decltype(&printer::probe_printer) probe = nullptr;
  decltype(&printer::send_zpl) send = nullptr;
  decltype(&printer::printer_status) status = nullptr;
  // ZPL_REQUIRE_POLICY: `policy` then gives unusable, never absent, and a
  // foreign Host is refused without asking it.
  bool policy_required = false;
  // Records a request for which the link attempted a connection; never
  // fails. May be null: nothing is recorded.
  void (*note_job)(const Job& job) = nullptr;
  // The installed printers, with the contracts of platform/spooler.h; each
  // call is given printer_limits' connect and send limits together.
  decltype(&platform::spooler::list_printers) list_printers = nullptr;
  decltype(&platform::spooler::print_raw) print_raw = nullptr;
  decltype(&platform::spooler::queue_state) queue_state = nullptr;
  // The agent's jobs that may wait in one queue (print_raw's max_waiting).
  std::uint64_t max_waiting_jobs = 0;
  // The confirmed prints: the network printer's whole road (printer/confirm.h)
  // and the spooler's word on one job. Null: those routes answer 404.
  decltype(&printer::confirm_print) confirm = nullptr;
  decltype(&platform::spooler::job_state) job_state = nullptr;
};

}  // namespace http
