// What the agent reports to the Event Log beside its service log lines
// (platform/event_log.h): the events of a kind that a page can repeat at
// will (a refusal, a failed connection) come at most once per interval.
#pragma once

#include <chrono>
#include <string>

#include "platform/event_log.h"

namespace core {

// The refusal notes' interval: the log's and the events'.
inline constexpr std::chrono::minutes EVENT_INTERVAL{10};
// Its minutes, as the events' texts give them.
[[nodiscard]] std::string event_interval_minutes();

// True when no event `kind` was due within EVENT_INTERVAL; then remembers
// now. Never fails (false when it cannot tell).
[[nodiscard]] bool event_due(platform::Event kind) noexcept;

}  // namespace core
