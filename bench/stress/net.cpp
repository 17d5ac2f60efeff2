// Small owners and loopback sockets of the stress tool.
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace stress {

using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stress_tool: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

Fd listen_loopback(int backlog, int receive_buffer) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) die("socket");
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  if (::listen(fd.get(), backlog) != 0) die("listen");
  return fd;
}

int local_port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) die("getsockname");
  return ntohs(a.sin_port);
}

int free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  return local_port(fd.get());
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// The bytes a sender can hand to the system on a loopback connection whose
// receiver (with this receive buffer) never reads; stops at `cap`.
std::size_t unread_capacity(int receive_buffer, std::size_t cap) {
  Fd listener = listen_loopback(1, receive_buffer);
  Fd sender(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(local_port(listener.get()));
  if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
  Fd receiver(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ::fcntl(sender.get(), F_SETFL, O_NONBLOCK);
  const std::string chunk(65536, 'x');
  std::size_t total = 0;
  auto quiet_since = Clock::now();
  while (total < cap && Clock::now() - quiet_since < 500ms) {
    const ssize_t n = ::send(sender.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      quiet_since = Clock::now();
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return total;
}

}  // namespace stress
