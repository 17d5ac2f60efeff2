// No Event Log here: the agent runs as a console program, which reports no
// events.
#include "platform/event_log.h"

namespace platform {

void report_event(Event, std::initializer_list<std::string_view>) noexcept {}

void flush_events(std::chrono::milliseconds) noexcept {}

}  // namespace platform
