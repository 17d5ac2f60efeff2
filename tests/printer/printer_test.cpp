// The printer link against real loopback peers.
#include "printer/printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/socket.h"
#include "support/local_port.h"

namespace {

using namespace std::chrono_literals;
using common::BigInt;
using common::Text;

const Text LOOPBACK = "127.0.0.1";
constexpr printer::Limits LIMITS{.connect = 5s, .send = 5s, .answer = 5s, .quiet = 500ms};
const printer::AddressFilter EVERY_ADDRESS;
// Where a test does not look at what the link reached.
printer::Reached ignored;

std::string probe_json(const Text& ip, const BigInt& port, const printer::Limits& limits = LIMITS) {
  return common::write_json(printer::probe_printer(ip, port, limits, EVERY_ADDRESS, ignored));
}

// A listener on a free loopback port.
struct Peer {
  platform::Socket listener = platform::listen_tcp4("127.0.0.1", 0, 5);
  BigInt port = test_support::local_port(listener);

  // Everything one connection sends until it closes.
  std::string receive_all() {
    platform::Accepted accepted = platform::accept_connection(listener);
    std::string bytes;
    char buffer[65536];
    while (std::size_t n = accepted.connection.receive(buffer, sizeof buffer))
      bytes.append(buffer, n);
    return bytes;
  }
};

BigInt refused_port() {
  platform::Socket s = platform::listen_tcp4("127.0.0.1", 0, 1);
  return test_support::local_port(s);  // closed again when s goes
}

TEST(ProbePrinter, ChecksAddressBeforePort) {
  struct Case {
    Text ip;
    BigInt port;
    std::string expected;
  };
  const BigInt huge = *BigInt::from_decimal(std::string(400, '9'), false);
  const Case cases[] = {
      {"", 9100, R"({"ok": false, "error": "missing ip"})"},
      {"", 0, R"({"ok": false, "error": "missing ip"})"},
      {LOOPBACK, 0, R"({"ok": false, "error": "invalid port"})"},
      {LOOPBACK, -1, R"({"ok": false, "error": "invalid port"})"},
      {LOOPBACK, 65536, R"({"ok": false, "error": "invalid port"})"},
      {LOOPBACK, huge, R"({"ok": false, "error": "invalid port"})"},
      {"nonexistent..invalid", huge, R"({"ok": false, "error": "invalid port"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.to_string());
    EXPECT_EQ(probe_json(c.ip, c.port), c.expected);
  }
}

TEST(ProbePrinter, ReachablePrinterSeesNoBytes) {
  Peer peer;
  const std::string port = peer.port.to_string();
  EXPECT_EQ(probe_json(LOOPBACK, peer.port), R"({"ok": true, "ip": "127.0.0.1", "port": )" + port +
                                                 R"(, "message": "printer reachable"})");
  EXPECT_EQ(peer.receive_all(), "");
}

// The addresses that `host` resolves to here, in the resolver's order: a
// filter that turns every one down is asked about each, and nothing is
// connected.
std::vector<std::vector<std::uint8_t>> resolved_addresses(const std::string& host,
                                                          const BigInt& port) {
  std::vector<std::vector<std::uint8_t>> seen;
  const platform::AddressFilter record = [&seen](std::span<const std::uint8_t> address,
                                                 std::uint16_t) {
    seen.emplace_back(address.begin(), address.end());
    return false;
  };
  try {
    platform::connect_tcp(host, port.to_string(), 1s, record);
  } catch (const platform::NoAllowedAddress&) {
    // Expected: every address was turned down.
  }
  return seen;
}

TEST(ProbePrinter, HostNameIsReportedAsGiven) {
  Peer peer;
  const std::vector<std::vector<std::uint8_t>> addresses =
      resolved_addresses("localhost", peer.port);
  const std::vector<std::uint8_t> ipv4_loopback = {127, 0, 0, 1};
  const auto reachable = std::find(addresses.begin(), addresses.end(), ipv4_loopback);
  if (reachable == addresses.end()) GTEST_SKIP() << "localhost has no 127.0.0.1 on this machine";
  // Where localhost gives ::1 first, nothing listens there: the attempt on
  // 127.0.0.1 that follows must still win.
  SCOPED_TRACE(std::to_string(reachable - addresses.begin()) + " address(es) before 127.0.0.1");
  EXPECT_EQ(probe_json("localhost", peer.port), R"({"ok": true, "ip": "localhost", "port": )" +
                                                    peer.port.to_string() +
                                                    R"(, "message": "printer reachable"})");
}

TEST(ProbePrinter, RefusedPortHasItsHint) {
  const BigInt port = refused_port();
  EXPECT_EQ(
      probe_json(LOOPBACK, port),
      R"({"ok": false, "ip": "127.0.0.1", "port": )" + port.to_string() +
          R"(, "error": "refused", "hint": "Connection refused \u2014 wrong IP or port (Zebra uses 9100)."})");
}

TEST(ProbePrinter, FullBacklogTimesOut) {
  // Backlog 0 holds one pending connection; with it taken, further
  // connection attempts get no answer at all.
  platform::Socket blackhole = platform::listen_tcp4("127.0.0.1", 0, 0);
  const BigInt port = test_support::local_port(blackhole);
  platform::Socket held = platform::connect_tcp("127.0.0.1", port.to_string(), 2s, EVERY_ADDRESS);
  std::string json;
  for (int i = 0; i < 4 && json.find("timeout") == std::string::npos; ++i) {
    json = probe_json(LOOPBACK, port, {300ms, 300ms, 300ms});  // the first may still fit the queue
  }
  EXPECT_EQ(
      json,
      R"({"ok": false, "ip": "127.0.0.1", "port": )" + port.to_string() +
          R"(, "error": "timeout", "hint": "Printer not reachable from this PC \u2014 verify IP, power, and same network/VLAN."})");
}

// With a filter, a name that does not resolve has no allowed address,
// the same as one whose addresses the filter turns down: every link.
TEST(PrinterLink, WithAFilterAnUnresolvableNameHasNoAllowedAddress) {
  const printer::AddressFilter none = [](std::span<const std::uint8_t>, std::uint16_t) {
    return false;
  };
  const printer::AddressFilter every = [](std::span<const std::uint8_t>, std::uint16_t) {
    return true;
  };
  for (const Text name : {"nonexistent..invalid", "localhost"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW((void)printer::probe_printer(name, 9100, LIMITS, none, ignored),
                 platform::NoAllowedAddress);
    EXPECT_THROW((void)printer::printer_status(name, 9100, LIMITS, none, ignored),
                 platform::NoAllowedAddress);
    EXPECT_THROW(printer::send_zpl(name, 9100, "^XA^XZ", LIMITS, none, ignored),
                 platform::NoAllowedAddress);
  }
  EXPECT_THROW((void)printer::probe_printer("nonexistent..invalid", 9100, LIMITS, every, ignored),
               platform::NoAllowedAddress);
  EXPECT_THROW(
      printer::send_zpl("nonexistent..invalid", 9100, "^XA^XZ", LIMITS, EVERY_ADDRESS, ignored),
      platform::ResolveError);
}

TEST(ProbePrinter, UnresolvableNameIsANetworkError) {
  // The empty label makes the resolver refuse the name itself: no query leaves the machine.
  const common::Value result =
      printer::probe_printer("nonexistent..invalid", 9100, LIMITS, EVERY_ADDRESS, ignored);
  const std::string json = common::write_json(result);
  EXPECT_FALSE(result.find("ok")->as_bool());
  ASSERT_NE(result.find("error"), nullptr) << json;
  EXPECT_FALSE(result.find("error")->as_string().empty());
  EXPECT_EQ(result.find("hint")->as_string(),
            "Network error \u2014 check cable/Wi-Fi and firewall.");
  EXPECT_NE(json.find(R"("ip": "nonexistent..invalid", "port": 9100, "error": )"),
            std::string::npos)
      << json;
}

TEST(ProbePrinter, AddressTheResolverCannotTakeIsRaised) {
  EXPECT_THROW(
      (void)printer::probe_printer(Text("127.0.0.1\0x", 11), 9100, LIMITS, EVERY_ADDRESS, ignored),
      std::invalid_argument);
}

TEST(SendZpl, SendsExactlyTheUtf8Form) {
  Peer peer;
  std::string received;
  std::thread reader([&] { received = peer.receive_all(); });
  Text job = "  ^XA^FDCaf\u00e9 ";
  common::append_code_point(job, 0xD800);  // unpaired: goes out as '?'
  job += "\r\n^XZ\n\t";
  printer::send_zpl(LOOPBACK, peer.port, job, LIMITS, EVERY_ADDRESS, ignored);
  reader.join();
  EXPECT_EQ(received, "  ^XA^FDCaf\xC3\xA9 ?\r\n^XZ\n\t");
}

TEST(SendZpl, FailuresKeepTheirClass) {
  // The empty label makes the resolver refuse the name itself: no query leaves the machine.
  EXPECT_THROW(
      printer::send_zpl(LOOPBACK, refused_port(), "^XA^XZ", LIMITS, EVERY_ADDRESS, ignored),
      platform::RefusedError);
  try {
    printer::send_zpl("nonexistent..invalid", 9100, "^XA^XZ", LIMITS, EVERY_ADDRESS, ignored);
    ADD_FAILURE() << "resolved nonexistent..invalid";
  } catch (const platform::TimeoutError&) {
    ADD_FAILURE() << "a lookup failure is no time-out";
  } catch (const platform::RefusedError&) {
    ADD_FAILURE() << "a lookup failure is no refusal";
  } catch (const platform::OsError& e) {
    EXPECT_STRNE(e.what(), "");
  }
}

// A peer that accepts but reads nothing: the job must fail as a time-out
// once the socket buffers are full, although the first bytes moved.
TEST(SendZpl, WholeJobMustGoWithinOneLimit) {
  Peer peer;
  const Text job(20 * 1024 * 1024, 'A');
  EXPECT_THROW(printer::send_zpl(LOOPBACK, peer.port, job, {5s, 500ms, 5s}, EVERY_ADDRESS, ignored),
               platform::TimeoutError);
}

// A peer that reads slowly keeps bytes moving; the limit is still not
// renewed after each partial write.
TEST(SendZpl, SlowReaderDoesNotRenewTheLimit) {
  Peer peer;
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    platform::Accepted accepted = platform::accept_connection(peer.listener);
    accepted.connection.set_receive_timeout(100ms);
    char buffer[4096];
    while (!stop) {
      try {
        if (accepted.connection.receive(buffer, sizeof buffer) == 0) break;
      } catch (const platform::OsError&) {
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  const Text job(20 * 1024 * 1024, 'B');
  EXPECT_THROW(printer::send_zpl(LOOPBACK, peer.port, job, {5s, 700ms, 5s}, EVERY_ADDRESS, ignored),
               platform::TimeoutError);
  stop = true;
  reader.join();
}

// The filter sees every resolved address with its port; one that passes
// none makes the call fail before any connection is attempted.
TEST(PrinterFilter, TurnedDownAddressesAreNeverConnected) {
  Peer peer;
  std::vector<std::string> seen;
  const printer::AddressFilter nothing = [&](std::span<const std::uint8_t> address,
                                             std::uint16_t port) {
    std::string text;
    for (const std::uint8_t b : address) text += std::to_string(b) + ".";
    seen.push_back(text + ":" + std::to_string(port));
    return false;
  };
  EXPECT_THROW((void)printer::probe_printer(LOOPBACK, peer.port, LIMITS, nothing, ignored),
               platform::NoAllowedAddress);
  EXPECT_THROW(printer::send_zpl(LOOPBACK, peer.port, "^XA^XZ", LIMITS, nothing, ignored),
               platform::NoAllowedAddress);
  const std::string expected = "127.0.0.1.:" + peer.port.to_string();
  EXPECT_EQ(seen, (std::vector<std::string>{expected, expected}));
  // Nothing reached the listener: its queue is empty.
  EXPECT_FALSE(peer.listener.wait_readable(100ms));

  // A name goes through the resolver; each of its addresses is asked.
  seen.clear();
  EXPECT_THROW((void)printer::probe_printer("localhost", peer.port, LIMITS, nothing, ignored),
               platform::NoAllowedAddress);
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(peer.listener.wait_readable(100ms));
}

TEST(PrinterFilter, OnlyAllowedAddressesAreTried) {
  Peer peer;
  // localhost may give ::1 as well; only 127.0.0.1 may be tried.
  const printer::AddressFilter v4_loopback = [](std::span<const std::uint8_t> address,
                                                std::uint16_t) {
    return address.size() == 4 && address[0] == 127 && address[3] == 1;
  };
  std::string received = "unset";
  std::thread reader([&] { received = peer.receive_all(); });
  printer::send_zpl("localhost", peer.port, "^XA^XZ", LIMITS, v4_loopback, ignored);
  reader.join();
  EXPECT_EQ(received, "^XA^XZ");
}

}  // namespace
