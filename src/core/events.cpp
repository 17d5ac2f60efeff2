/*
 * Rate-limits Event Log reports per kind: event_due remembers, under one mutex, when each kind
 * last passed, and answers false for that kind until EVENT_INTERVAL has elapsed.
 */
#include "core/events.h"

#include <map>
#include <mutex>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex due_mutex;

}  // namespace

std::string event_interval_minutes() { return std::to_string(EVENT_INTERVAL.count()); }

bool event_due(platform::Event kind) noexcept {
  try {
    static std::map<platform::Event, Clock::time_point> last;
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(due_mutex);
    const auto found = last.find(kind);
    if (found != last.end() && now - found->second < EVENT_INTERVAL) return false;
    last[kind] = now;
    return true;
  } catch (...) {
    // A failure, such as a failed map insert, counts as not due, so the event is dropped rather
    // than thrown.
    return false;
  }
}

}  // namespace core
