// Service mode: on Windows the program may be started by the service
// manager as the service common::SERVICE_NAME. Elsewhere, and from a console,
// everything here does nothing and the agent runs as it always has.
#pragma once

#include <string_view>

namespace platform {

// Runs `agent` and returns what the process should exit with. `agent`
// returns only after a failed start (with its exit status); once its
// listener is bound it calls service_running() and serves for ever.
// Started by the service manager, `agent` runs as the service: console
// lines go to the service log, a returned status stops the service with
// that exit code, and a stop request ends the process. Otherwise `agent`
// simply runs.
[[nodiscard]] int run_agent(int (*agent)());

// Tells the service manager that the service runs (nothing outside service
// mode).
void service_running() noexcept;

// For a start that fails before run_agent (the settings are read before
// main): ends the process with `status`, writing `report` on standard
// error, or, as a service, into the service log with the service stopped
// with that exit code.
[[noreturn]] void end_failed_start(std::string_view report, int status) noexcept;

// True while the program runs as the service.
[[nodiscard]] bool service_mode() noexcept;

// Appends one time-stamped line to the service log, common::LOG_NAME in
// machine_folder() (machine_folder.h). Nothing outside service mode;
// a log that cannot be written loses the line and nothing else.
void log_line(std::string_view utf8) noexcept;

}  // namespace platform
