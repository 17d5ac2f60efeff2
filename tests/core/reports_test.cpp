// Failure reports: the program's name first, and values from outside shown
// so that they cannot break the line.
#include "core/reports.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Reports, LineStartsWithTheProgramName) {
  EXPECT_EQ(core::report_line("cannot listen on 127.0.0.1:8787: Address already in use"),
            "zpl_lan_print_server: cannot listen on 127.0.0.1:8787: Address already in use");
}

// On a console a value breaks no line and shows as it is; in the service
// log it is one line of printable ASCII: blanks stay, everything else
// outside 0x21..0x7E and the backslash are escaped.
TEST(Reports, PrintableBreaksNoLineAndIsAsciiInTheServiceLog) {
  struct Case {
    std::string value;
    std::string on_console;
    std::string in_log;
  };
  const Case cases[] = {
      {"", "", ""},
      {"printer-host", "printer-host", "printer-host"},
      {"a\nb", "a\\x0ab", "a\\x0ab"},
      {"\r\t\x1f\x7f", "\\x0d\\x09\\x1f\\x7f", "\\x0d\\x09\\x1f\\x7f"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"caf\xC3\xA9 '\"", "caf\xC3\xA9 '\"", "caf\\xc3\\xa9 '\""},  // a blank and quotes stay
      {"C:\\x0a", "C:\\x0a", "C:\\\\x0a"},  // in the log no value imitates an escape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_log);
    EXPECT_EQ(core::printable(c.value, core::LineFor::console), c.on_console);
    EXPECT_EQ(core::printable(c.value, core::LineFor::service_log), c.in_log);
  }
}

}  // namespace
