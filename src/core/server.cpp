#include "core/server.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/config.h"
#include "core/events.h"
#include "core/job_log.h"
#include "core/policy_file.h"
#include "core/reports.h"
#include "core/settings.h"
#include "http/handler.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/system.h"
#include "printer/printer.h"

namespace core {
namespace {

using std::chrono::milliseconds;

// After the response, bytes the client still sends (an unread body, a
// pipelined request) are read and dropped for a short while: closing with
// unread bytes makes the system send a reset, which can destroy the
// response before the client has read it.
constexpr milliseconds DRAIN_TOTAL{2000};
constexpr milliseconds DRAIN_WAIT{500};
constexpr milliseconds ACCEPT_RETRY_PAUSE{10};

void drain(platform::Socket& connection) noexcept {
  try {
    const auto deadline = std::chrono::steady_clock::now() + DRAIN_TOTAL;
    char sink[16384];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      if (!connection.wait_readable(std::min(left, DRAIN_WAIT))) return;
      if (connection.receive(sink, sizeof sink) == 0) return;
    }
  } catch (...) {
    // The client is gone; nothing to protect any more.
  }
}

void report(const std::string& peer, const char* what) noexcept {
  try {
    report_failure("connection from " + peer + " failed: " + what);
    if (event_due(platform::Event::connection_failed)) {
      platform::report_event(platform::Event::connection_failed,
                             {peer, printable(what), event_interval_minutes()});
    }
  } catch (...) {
    // Out of memory for the text: the report is lost, serving goes on.
  }
}

}  // namespace

const http::Agent& agent() {
  static const http::Agent the_agent{.version = VERSION,
                                     .host = HOST,
                                     .port = PORT,
                                     .max_body_bytes = MAX_BODY_BYTES,
                                     .request_timeout = std::chrono::seconds(REQUEST_TIMEOUT_SEC),
                                     .printer_limits = {.connect = PRINTER_CONNECT_TIMEOUT,
                                                        .send = PRINTER_SEND_TIMEOUT,
                                                        .answer = PRINTER_ANSWER_TIMEOUT,
                                                        .quiet = PRINTER_ANSWER_QUIET},
                                     .printer_defaults = load_config,
                                     .policy = load_policy,
                                     .note_refusal = note_refusal,
                                     .probe = printer::probe_printer,
                                     .send = printer::send_zpl,
                                     .status = printer::printer_status,
                                     .policy_required = REQUIRE_POLICY,
                                     .note_job = note_job,
                                     .list_printers = platform::spooler::list_printers,
                                     .print_raw = platform::spooler::print_raw,
                                     .queue_state = platform::spooler::queue_state,
                                     .max_waiting_jobs = MAX_WAITING_JOBS,
                                     .confirm = printer::confirm_print,
                                     .job_state = platform::spooler::job_state};
  return the_agent;
}

ThreadingHTTPServer::ThreadingHTTPServer(const std::string& host, const common::BigInt& port) {
  const std::string where = "cannot listen on " + printable(host) + ":" + port.to_string() + ": ";
  if (!port.in_range(0, 65535)) throw ListenError(where + "the port must be 0 to 65535");
  try {
    platform::init_sockets();
    platform::keep_freed_memory();
    listener_ =
        platform::listen_tcp4(host, static_cast<std::uint16_t>(*port.to_int64()), LISTEN_BACKLOG);
  } catch (const platform::ResolveError& failure) {
    throw ListenError(where + "cannot resolve " + printable(host) +
                      " to an IPv4 address: " + failure.what());
  } catch (const platform::OsError& failure) {
    throw ListenError(where + failure.what());
  }
}

void ThreadingHTTPServer::serve_forever() {
  for (;;) {
    std::shared_ptr<platform::Accepted> accepted;
    try {
      accepted = std::make_shared<platform::Accepted>(platform::accept_connection(listener_));
    } catch (const std::exception&) {
      // E.g. a peer that reset before accept, or no descriptors left; the
      // pause keeps the latter from spinning a core until one frees up.
      std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
      continue;
    }
    // A client that left before its first byte is owed nothing, not even
    // a thread: a benchmark client reconnecting after a close-delimited
    // answer opens and ends one such connection per request.
    if (accepted->connection.ended_without_bytes()) continue;
    bool started = false;
    try {
      started = platform::start_detached_thread(
          [accepted] { serve_connection(std::move(accepted->connection), accepted->peer); },
          CONNECTION_STACK_BYTES);
    } catch (const std::exception&) {
      // Out of memory for the thread's start: the same as a thread that
      // cannot start.
    }
    if (!started) {
      accepted->connection.close();  // without a response
      report(accepted->peer, "cannot start a connection thread");
    }
  }
}

void serve_connection(platform::Socket connection, const std::string& peer) {
  try {
    http::Handler handler(connection, agent());
    handler.handle();
  } catch (const std::exception& failure) {
    report(peer, failure.what());
  } catch (...) {
    report(peer, "unknown failure");
  }
  connection.shutdown_send();
  drain(connection);
}

}  // namespace core
