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

TEST(Reports, PrintableEscapesControlCharactersOnly) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"printer-host", "printer-host"},
      {"a\nb", "a\\x0ab"},
      {"\r\t\x1f\x7f", "\\x0d\\x09\\x1f\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"caf\xC3\xA9 '\"\\", "caf\xC3\xA9 '\"\\"},  // UTF-8, quotes and backslashes unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(core::printable(c.value), c.shown);
  }
}

}  // namespace
