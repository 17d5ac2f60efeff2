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
  if (line_for == LineFor::service_log) return common::log_escaped(value, common::Blanks::kept);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string printable(std::string_view value) {
  return printable(value,
                   platform::service_mode() ? LineFor::service_log : LineFor::console);
}

}  // namespace core
