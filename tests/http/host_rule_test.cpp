// Which Host values name the agent: the loopback names and the configured
// listen host, each with the listen port, letter case ignored; nothing else.
#include "http/host_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostRule, OnlyTheAgentsOwnNamesWithItsPort) {
  struct Case {
    std::string value;
    std::string listen_host;
    long long listen_port;
    bool own;
  };
  const Case cases[] = {
      {"127.0.0.1:8787", "127.0.0.1", 8787, true},
      {"localhost:8787", "127.0.0.1", 8787, true},
      {"[::1]:8787", "127.0.0.1", 8787, true},
      {"LOCALHOST:8787", "127.0.0.1", 8787, true},
      {"LocalHost:8787", "", 8787, true},
      // DNS rebinding: a foreign name that resolves to 127.0.0.1.
      {"evil.example:8787", "127.0.0.1", 8787, false},
      {"rebind.127.0.0.1.nip.io:8787", "127.0.0.1", 8787, false},
      // The port must be the listen port, spelt as the banner spells it.
      {"127.0.0.1:8788", "127.0.0.1", 8787, false},
      {"127.0.0.1:08787", "127.0.0.1", 8787, false},
      {"127.0.0.1", "127.0.0.1", 8787, false},
      {"127.0.0.1:", "127.0.0.1", 8787, false},
      {"localhost", "127.0.0.1", 8787, false},
      // Port 80 is HTTP's default, which a browser leaves out.
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"[::1]", "127.0.0.1", 80, true},
      {"localhost:80", "127.0.0.1", 80, true},
      {"localhost:8787", "127.0.0.1", 80, false},
      // Other spellings of loopback are not what a page that means the
      // agent sends.
      {"127.0.0.2:8787", "127.0.0.1", 8787, false},
      {"127.1:8787", "127.0.0.1", 8787, false},
      {"[0:0:0:0:0:0:0:1]:8787", "127.0.0.1", 8787, false},
      {"::1:8787", "127.0.0.1", 8787, false},
      {"[::1]8787", "127.0.0.1", 8787, false},
      {"localhost.:8787", "127.0.0.1", 8787, false},
      {"0.0.0.0:8787", "127.0.0.1", 8787, false},
      {" 127.0.0.1:8787", "127.0.0.1", 8787, false},
      {"127.0.0.1:8787 ", "127.0.0.1", 8787, false},
      {"127.0.0.1:8787, evil.example", "127.0.0.1", 8787, false},
      {"user@127.0.0.1:8787", "127.0.0.1", 8787, false},
      {"", "127.0.0.1", 8787, false},
      // ZPL_HOST naming another address adds it, with the port.
      {"192.0.2.7:8787", "192.0.2.7", 8787, true},
      {"PrintBox:8787", "printbox", 8787, true},
      {"printbox:8788", "printbox", 8787, false},
      {"192.0.2.7:8787", "127.0.0.1", 8787, false},
      {"127.0.0.1:8787", "192.0.2.7", 8787, true},
      {":8787", "", 8787, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Host: '" + c.value + "' listening on '" + c.listen_host + "' port " +
                 std::to_string(c.listen_port));
    EXPECT_EQ(http::is_own_host(c.value, c.listen_host, common::BigInt(c.listen_port)), c.own);
  }
}

}  // namespace
