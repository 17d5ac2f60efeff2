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

// A value from outside (an environment variable, a host name, the default
// printer) as a console line or a report shows it. On a console: control
// characters as \xHH and everything else as it is (UTF-8 shows as text),
// so that a line break in a value cannot start a line of its own. In the
// service log, where the same lines go: common::log_escaped with blanks
// kept, one line of printable ASCII like every line of the log.
enum class LineFor { console, service_log };
[[nodiscard]] std::string printable(std::string_view value, LineFor line_for);
// printable() for where this process's lines go.
[[nodiscard]] std::string printable(std::string_view value);

}  // namespace core
