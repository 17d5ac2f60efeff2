// The service's events in the Application log, as the event source
// common::SERVICE_NAME (registered by both installers, its texts in the
// message table of platform/event_messages.mc). Only the service reports
// events: from a console, and on Linux, nothing happens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace platform {

// The event IDs as Event Viewer shows them; the administrators' alert rules
// key on them, so a number is never reused or changed. The level of each is
// its message's (event_messages.mc); docs/administrators.md lists them.
enum class Event : std::uint16_t {
  agent_started = 1000,
  agent_stopped = 1001,
  listen_failed = 1002,
  start_failed = 1003,
  policy_unusable = 1100,
  policy_usable = 1101,
  origin_refused = 1200,
  printer_refused = 1201,
  host_refused = 1202,
  printer_unreached = 1203,
  printer_not_queued = 1204,
  data_folder_made = 1300,
  defaults_passed_over = 1301,
  connection_failed = 1302,
};

// Queues `event` with its inserts (UTF-8, each passed through
// common::event_insert) and returns at once: a thread of its own writes
// it, so that an Event Log that is full, stopped or slow never holds up a
// request. At most MAX_PENDING_EVENTS wait; past them an event is lost, as
// is one that the system refuses. Nothing outside service mode.
void report_event(Event event, std::initializer_list<std::string_view> inserts) noexcept;

// Waits until the queued events are written, at most `limit`: before the
// process ends (a stop, a failed start).
void flush_events(std::chrono::milliseconds limit) noexcept;

inline constexpr std::size_t MAX_PENDING_EVENTS = 64;

}  // namespace platform
