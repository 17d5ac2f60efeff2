// Helpers for scripts/bench.sh, on loopback only (Linux).
//
//   bench_tool free-port
//     Prints a port on 127.0.0.1 that was free a moment ago.
//   bench_tool sink SECONDS
//     A stand-in printer: listens on 127.0.0.1 on a free port, prints that
//     port on one line, accepts every connection and discards what arrives,
//     and exits after SECONDS.
//   bench_tool idle PORT COUNT SECONDS
//     Opens COUNT connections to 127.0.0.1:PORT that send nothing, prints
//     "ready N" once N are open, holds them for SECONDS, then closes them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IDLE_BATCH = 4;
constexpr std::chrono::milliseconds IDLE_PAUSE{5};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_tool: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int parse_count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) {
    std::fprintf(stderr, "bench_tool: not a count: %s\n", text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

// A listener on 127.0.0.1 with a port of the system's choice; prints it.
int listen_loopback(int flags) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (listener < 0) die("socket");
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(listener, 4096) != 0) die("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("getsockname");
  }
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  return listener;
}

int run_sink(int seconds) {
  const int listener = listen_loopback(SOCK_NONBLOCK);

  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) die("epoll_create1");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  if (::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event) != 0) die("epoll_ctl");

  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<epoll_event> ready(256);
  static char discard[65536];
  while (Clock::now() < deadline) {
    const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 200);
    if (n < 0 && errno != EINTR) die("epoll_wait");
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        for (;;) {
          const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          epoll_event added{};
          added.events = EPOLLIN;
          added.data.fd = client;
          if (::epoll_ctl(poller, EPOLL_CTL_ADD, client, &added) != 0) ::close(client);
        }
        continue;
      }
      for (;;) {
        const ssize_t got = ::recv(fd, discard, sizeof discard, 0);
        if (got > 0) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ::close(fd);  // the sender's end, or a reset: removed from epoll too
        break;
      }
    }
  }
  return 0;
}

int run_idle(int port, int count, int seconds) {
  std::vector<int> held;
  held.reserve(static_cast<std::size_t>(count));
  const sockaddr_in address = loopback(static_cast<unsigned short>(port));
  for (int i = 0; i < count; ++i) {
    // The agent listens with a backlog of 5: connecting faster than it
    // accepts overflows the queue, and each dropped SYN costs a 1-second
    // retransmission. A pause after every few keeps the queue short.
    if (i % IDLE_BATCH == 0 && i > 0) std::this_thread::sleep_for(IDLE_PAUSE);
    // A failed connect is tried again shortly, on a new socket (a failed
    // one may not connect again).
    for (int attempt = 1;; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) die("socket");
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        held.push_back(fd);
        break;
      }
      ::close(fd);
      if (attempt == 50) die("connect");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::printf("ready %d\n", count);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (const int fd : held) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "free-port" && argc == 2) {
    ::close(listen_loopback(0));
    return 0;
  }
  if (mode == "sink" && argc == 3) return run_sink(parse_count(argv[2]));
  if (mode == "idle" && argc == 5) {
    return run_idle(parse_count(argv[2]), parse_count(argv[3]), parse_count(argv[4]));
  }
  std::fprintf(stderr, "usage: bench_tool free-port | sink SECONDS | idle PORT COUNT SECONDS\n");
  return 2;
}
