/*
 * Failure reports are built with REPORT_PREFIX and written to standard error, with any failure
 * swallowed so the agent goes on. Outside values are made printable: log_escaped with blanks kept
 * for the service log, controls_escaped for a console, picked by service_mode when no target is
 * given.
 */
#include "core/reports.h"

#include "common/text.h"
#include "platform/service.h"
#include "platform/system.h"

namespace core {

std::string report_line(std::string_view what) {
  std::string line(REPORT_PREFIX);
  line += what;
  return line;
}

void report_failure(std::string_view what) noexcept {
  try {
    platform::write_stderr_line(report_line(what));
  } catch (...) {
    // Out of memory: the report is lost, the agent goes on.
  }
}

std::string printable(std::string_view value, LineFor line_for) {
  return line_for == LineFor::service_log ? common::log_escaped(value, common::Blanks::kept)
                                          : common::controls_escaped(value);
}

std::string printable(std::string_view value) {
  return printable(value, platform::service_mode() ? LineFor::service_log : LineFor::console);
}

}  // namespace core
