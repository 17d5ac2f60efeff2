// The resolver shortcut takes only texts that getaddrinfo itself reads as
// exactly that one address and port. The system resolver is asked with
// AI_NUMERICHOST | AI_NUMERICSERV, which changes how nothing is read but
// forbids any lookup: no text here ever leaves the machine, and nothing is
// connected to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/address.h"

namespace {

// The resolver's reading: the one IPv4 address and port it gives for
// a TCP stream, "several" for more than one answer, nullopt for none.
std::optional<std::string> resolver_reading(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  std::string reading;
  if (found->ai_next != nullptr || found->ai_family != AF_INET ||
      found->ai_protocol != IPPROTO_TCP || found->ai_addrlen != sizeof(sockaddr_in)) {
    reading = "several or not IPv4/TCP";
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    reading = std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  ::freeaddrinfo(found);
  return reading;
}

std::optional<std::string> shortcut_reading(const std::string& host, const std::string& port) {
  const auto quad = common::canonical_ipv4(host);
  const auto number = common::canonical_port(port);
  if (!quad || !number) return std::nullopt;
  return std::to_string((*quad)[0]) + "." + std::to_string((*quad)[1]) + "." +
         std::to_string((*quad)[2]) + "." + std::to_string((*quad)[3]) + ":" +
         std::to_string(*number);
}

TEST(ResolverShortcut, TakesOnlyWhatTheResolverReadsTheSameWay) {
  struct Case {
    const char* host;
    const char* port;
    bool shortcut;         // whether the resolver is skipped
    const char* resolver;  // the resolver's own reading, nullptr for none
  };
  const Case cases[] = {
      {"127.0.0.1", "9100", true, "127.0.0.1:9100"},
      {"0.0.0.0", "1", true, "0.0.0.0:1"},
      {"255.255.255.255", "65535", true, "255.255.255.255:65535"},
      {"10.0.0.5", "9100", true, "10.0.0.5:9100"},
      {"192.168.1.200", "0", true, "192.168.1.200:0"},
      // The resolver's odd readings: all left to it.
      {"127.1", "9100", false, "127.0.0.1:9100"},
      {"1.2", "9100", false, "1.0.0.2:9100"},
      {"1.2.3", "9100", false, "1.2.0.3:9100"},
      {"0x7f.1", "9100", false, "127.0.0.1:9100"},
      {"0x7f.0.0.1", "9100", false, "127.0.0.1:9100"},
      {"010.0.0.1", "9100", false, "8.0.0.1:9100"},
      {"127.0.0.01", "9100", false, "127.0.0.1:9100"},
      {"2130706433", "9100", false, "127.0.0.1:9100"},
      {"0", "9100", false, "0.0.0.0:9100"},
      {"00.0.0.0", "9100", false, "0.0.0.0:9100"},
      {"127.0.0.1", "09100", false, "127.0.0.1:9100"},
      // Not addresses for the resolver either.
      {"256.0.0.1", "9100", false, nullptr},
      {"1.2.3.4.", "9100", false, nullptr},
      {"1.2.3.4.5", "9100", false, nullptr},
      {" 127.0.0.1", "9100", false, nullptr},
      {"127.0.0.1 ", "9100", false, nullptr},
      {"127.0.0.1\t", "9100", false, nullptr},
      {"+1.2.3.4", "9100", false, nullptr},
      {"1..3.4", "9100", false, nullptr},
      {"", "9100", false, nullptr},
      {"1.2.3.4", "", false, "1.2.3.4:0"},
      {"1.2.3.4", "+1", false, "1.2.3.4:1"},
      {"1.2.3.4", "http", false, nullptr},
      {"1.2.3.1000", "9100", false, nullptr},
      {"0127.0.0.1", "9100", false, "87.0.0.1:9100"},  // octal
      // IPv6 literals always go to the resolver.
      {"::1", "9100", false, "several or not IPv4/TCP"},
      {"::ffff:127.0.0.1", "9100", false, "several or not IPv4/TCP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " port " + c.port);
    const std::optional<std::string> resolver = resolver_reading(c.host, c.port);
    if (c.resolver == nullptr) {
      EXPECT_EQ(resolver, std::nullopt);
    } else {
      EXPECT_EQ(resolver, std::optional<std::string>(c.resolver));
    }
    const std::optional<std::string> shortcut = shortcut_reading(c.host, c.port);
    EXPECT_EQ(shortcut.has_value(), c.shortcut);
    if (shortcut) {
      EXPECT_EQ(shortcut, resolver);
    }
  }
}

// Every canonical quad of a sweep over each byte reads the same both ways.
TEST(ResolverShortcut, EveryByteValueAgrees) {
  for (int v = 0; v < 256; ++v) {
    for (int position = 0; position < 4; ++position) {
      int bytes[4] = {1, 2, 3, 4};
      bytes[position] = v;
      const std::string host = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                               std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
      SCOPED_TRACE(host);
      const std::optional<std::string> shortcut = shortcut_reading(host, "9100");
      ASSERT_TRUE(shortcut);
      EXPECT_EQ(shortcut, resolver_reading(host, "9100"));
    }
  }
}

}  // namespace
