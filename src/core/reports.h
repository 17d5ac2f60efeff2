// Failure reports: one line each on standard error (in service mode, the
// service log), naming the program, what failed and where.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Every report starts with the program's name, as console programs' do.
inline constexpr std::string_view REPORT_PREFIX = "zpl_lan_print_server: ";

// `what` with REPORT_PREFIX before it.
[[nodiscard]] std::string report_line(std::string_view what);

// Writes report_line(what); never fails.
void report_failure(std::string_view what) noexcept;

// A value from outside (an environment variable, a host name) as a report
// shows it: common::log_escaped with blanks kept, so that a report is one
// line of printable ASCII in the service log as on a console.
[[nodiscard]] std::string printable(std::string_view value);

}  // namespace core
