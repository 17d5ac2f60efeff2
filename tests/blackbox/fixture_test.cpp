// Checks of the fixture's own parts against each other, so that a failing
// agent test points at the agent and not at its stand-ins.
#include "fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace bb {
namespace {

TEST(Fixture, FakePrinterRecordsEachConnectionAndItsEnd) {
  FakePrinter printer;
  {
    Fd first = connect_loopback(printer.port());
    ASSERT_TRUE(first.valid());
    ASSERT_EQ(::send(first.get(), "^XA\r\n", 5, 0), 5);
    ASSERT_TRUE(printer.wait_opened(1));
    Fd second = connect_loopback(printer.port());
    ASSERT_TRUE(second.valid());
    const std::string binary("\x00\xff\xc3\xa9", 4);
    ASSERT_EQ(::send(second.get(), binary.data(), binary.size(), 0), 4);
  }
  ASSERT_TRUE(printer.wait_closed(2));
  const auto connections = printer.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].bytes, "^XA\r\n");
  EXPECT_EQ(connections[1].bytes, std::string("\x00\xff\xc3\xa9", 4));
  EXPECT_LE(connections[0].opened, connections[1].opened);
  EXPECT_LE(connections[0].opened, *connections[0].closed);
}

TEST(Fixture, FakePrinterThatNeverReadsLeavesConnectionsOpen) {
  FakePrinter printer(FakePrinter::Options{.read = false});
  Fd client = connect_loopback(printer.port());
  ASSERT_TRUE(client.valid());
  ASSERT_EQ(::send(client.get(), "abc", 3, 0), 3);
  client.reset();
  ASSERT_TRUE(printer.wait_opened(1));
  EXPECT_FALSE(printer.wait_closed(1, 300ms));
  EXPECT_EQ(printer.connections()[0].bytes, "");
}

TEST(Fixture, GatedFakePrinterReadsOnceEnoughConnectionsArrived) {
  FakePrinter printer(FakePrinter::Options{.read_after = 2});
  Fd first = connect_loopback(printer.port());
  ASSERT_EQ(::send(first.get(), "one", 3, 0), 3);
  first.reset();
  EXPECT_FALSE(printer.wait_closed(1, 300ms));
  Fd second = connect_loopback(printer.port());
  ASSERT_EQ(::send(second.get(), "two", 3, 0), 3);
  second.reset();
  ASSERT_TRUE(printer.wait_closed(2));
  EXPECT_EQ(printer.connections()[0].bytes, "one");
  EXPECT_EQ(printer.connections()[1].bytes, "two");
}

TEST(Fixture, RefusedPortRefuses) {
  const int port = refused_port();
  errno = 0;
  Fd client = connect_loopback(port);
  EXPECT_FALSE(client.valid());
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(Fixture, BlackholeMakesConnectsHangOnThisKernel) {
  Blackhole hole;
  RecordProperty("blackhole_fillers", static_cast<int>(hole.fillers()));
  EXPECT_GE(hole.fillers(), 1u);
  EXPECT_TRUE(connect_hangs(hole.port(), 1500ms));
  // Still hanging for a second attempt: a dropped attempt frees nothing.
  EXPECT_TRUE(connect_hangs(hole.port(), 500ms));
}

// A one-shot server that records what it got and answers fixed bytes.
TEST(Fixture, RawClientSendsPiecesAndSplitsTheReply) {
  Fd listener = listen_loopback(4);
  const int port = local_port(listener.get());
  std::string received;
  std::thread server([&] {
    Fd connection(::accept(listener.get(), nullptr, nullptr));
    char buffer[256];
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer = "HTTP/1.0 200 OK\r\nA: 1\r\nb:  two\r\n\r\nbody\r\n\r\nmore";
    ::send(connection.get(), answer.data(), answer.size(), 0);
  });
  const std::string request = "GET /x HTTP/1.0\r\n\r\n";
  Reply reply = send_request(port, request, SendOptions{.piece = 1, .pause = 2ms});
  server.join();
  EXPECT_EQ(received, request);
  EXPECT_TRUE(reply.ended);
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.headers, (std::vector<std::string>{"A: 1", "b:  two"}));
  EXPECT_EQ(reply.header("B"), "two");
  EXPECT_EQ(reply.header("c"), std::nullopt);
  EXPECT_EQ(reply.body, "body\r\n\r\nmore");
}

TEST(Fixture, RawClientGivesUpAtItsTimeLimit) {
  FakePrinter silent;  // accepts and reads, never answers
  Reply reply =
      send_request(silent.port(), "GET / HTTP/1.0\r\n\r\n", SendOptions{.timeout = 300ms});
  EXPECT_FALSE(reply.ended);
  EXPECT_EQ(reply.raw, "");
}

// Under Wine, ProgramData goes through a cmd command line.
TEST(Fixture, ProgramDataFolderWithBlanksAndCmdCharactersReachesTheAgent) {
  const char* const folders[] = {"pro gram (x86) a&b^c!", "pr\xC3\xB6gram d\xC3\xA4ta"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    Agent agent;
    const std::filesystem::path machine =
        agent.work_dir() / folder / "Halvora" / "PrintAgent" / "zpl_agent_config.json";
    std::filesystem::create_directories(machine.parent_path());
    write_file(machine, R"({"default_ip": "machine.wide"})");
    agent.set_env("ProgramData", env_path(agent.work_dir() / folder));
    ASSERT_TRUE(agent.start());
    EXPECT_EQ(get(agent.port(), "/health").body,
              health_body("127.0.0.1", agent.port(), "machine.wide"));
    agent.stop();
    EXPECT_EQ(agent.err(), "");
  }
}

TEST(Fixture, RemovedProgramDataIsAbsentForTheAgent) {
  Agent agent;
  agent.write_machine_config(R"({"default_ip": "machine.wide"})");
  agent.write_exe_config(R"({"default_ip": "exe.folder"})");
  agent.set_env("ProgramData", std::nullopt);
  ASSERT_TRUE(agent.start());
  EXPECT_EQ(get(agent.port(), "/health").body,
            health_body("127.0.0.1", agent.port(), "exe.folder"));
  agent.stop();
  EXPECT_EQ(agent.err(), "");
}

TEST(Fixture, DateCheckAcceptsOnlyRecentImfFixdates) {
  char now[64];
  const std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
  EXPECT_TRUE(is_recent_imf_fixdate(now));
  EXPECT_FALSE(is_recent_imf_fixdate("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_FALSE(is_recent_imf_fixdate("Sunday, 06-Nov-94 08:49:37 GMT"));
}

}  // namespace
}  // namespace bb
