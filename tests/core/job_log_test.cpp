// The service log's job line: its fields in order, and every outside value
// kept to one line and one field.
#include "core/job_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JobLine, FieldsInOrderAndOutsideValuesEscaped) {
  const common::Text job = "^XA^FD\xC3\xA9^FS^XZ";  // 14 bytes in UTF-8
  const common::Text lone_surrogate = "^XA\xED\xA0\x80^XZ";
  const std::string long_origin = "https://" + std::string(300, 'a') + ".example";
  struct Case {
    const char* route;
    std::optional<std::string_view> origin;
    common::Text address;
    long long port;
    const common::Text* zpl;
    int status;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"/print", "https://wms.example.com", "10.0.0.5", 9100, &job, 200, "sent",
       "Job: /print https://wms.example.com 10.0.0.5:9100 14 200 sent"},
      {"/print", std::nullopt, "printer.example", 6101, &job, 502,
       "connection refused (check printer IP/port)",
       "Job: /print - printer.example:6101 14 502 connection refused (check printer IP/port)"},
      {"/probe", "https://wms.example.com", "fd00::5", 9100, nullptr, 200, "printer reachable",
       "Job: /probe https://wms.example.com [fd00::5]:9100 0 200 printer reachable"},
      // A lone surrogate goes out as one '?': 3 bytes here, 1 on the wire.
      {"/print", std::nullopt, "10.0.0.5", 9100, &lone_surrogate, 200, "sent",
       "Job: /print - 10.0.0.5:9100 7 200 sent"},
      // A page cannot start a line of its own, nor shift the fields.
      {"/print", "https://a.example\r\n2026-01-01T00:00:00.000Z Job: forged", "10.0.0.5 x", 9100,
       &job, 500, "error: bad\nthing",
       "Job: /print https://a.example\\x0d\\x0a2026-01-01T00:00:00.000Z\\x20Job:\\x20forged "
       "10.0.0.5\\x20x:9100 14 500 error: bad\\x0athing"},
      {"/probe", long_origin, "10.0.0.5", 9100, nullptr, 502, "timeout",
       "Job: /probe https://" + std::string(192, 'a') + "... 10.0.0.5:9100 0 502 timeout"},
      // Non-ASCII stays as UTF-8, as in failure reports, but is never cut
      // inside a character.
      {"/print", std::nullopt, "\xC3\xA9tiquettes.example", 9100, &job, 500,
       std::string(199, 'x') + "\xC3\xA9",
       "Job: /print - \xC3\xA9tiquettes.example:9100 14 500 " + std::string(199, 'x') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const common::BigInt port(c.port);
    const http::Job record{c.route, c.origin, c.address, port, c.zpl, c.status, c.text};
    EXPECT_EQ(core::job_line(record), c.line);
  }
}

// An installed printer is named "printer:" and its name, escaped as the
// other outside fields: a name cannot start a line or shift the fields.
TEST(JobLine, AnInstalledPrinterIsNamedAsSuch) {
  const common::Text job = "^XA^XZ";
  const common::Text empty;
  const common::BigInt none;
  struct Case {
    common::Text name;
    std::string line;
  };
  const Case cases[] = {
      {"Shipping Labels (USB)",
       "Job: /printers/print - printer:Shipping\\x20Labels\\x20(USB) 6 200 sent"},
      {"Evil\r\nJob: forged",
       "Job: /printers/print - printer:Evil\\x0d\\x0aJob:\\x20forged 6 200 sent"},
  };
  for (const Case& c : cases) {
    const http::Job record{.route = "/printers/print",
                           .origin = std::nullopt,
                           .address = empty,
                           .port = none,
                           .zpl = &job,
                           .status = 200,
                           .text = "sent",
                           .installed = &c.name};
    EXPECT_EQ(core::job_line(record), c.line);
  }
}

}  // namespace
