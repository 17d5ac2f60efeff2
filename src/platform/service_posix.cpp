// No service manager here: the agent runs as a console program, always.
#include <cstdlib>

#include "platform/service.h"
#include "platform/system.h"

namespace platform {

int run_agent(int (*agent)()) { return agent(); }

void service_running() noexcept {}

void end_failed_start(std::string_view report, int status) noexcept {
  write_stderr_line(report);
  std::_Exit(status);
}

bool service_mode() noexcept { return false; }

void log_line(std::string_view) noexcept {}

}  // namespace platform
