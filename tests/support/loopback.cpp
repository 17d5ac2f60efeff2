/*
 * Provides loopback socket helpers for tests: an owning Fd, listeners and blocking connects on
 * IPv4 loopback addresses, port probes, and a measure of how much a sender can queue toward a
 * receiver that never reads. Socket, bind and listen failures throw runtime_error with the
 * strerror text. Connect and bind probes report failure through their return values instead.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Clamped at 0 because poll treats a negative timeout as waiting forever.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

void set_nonblocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// The check keeps a self-move from closing the descriptor it should keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Fd listen_loopback(int backlog, int receive_buffer) {
  return listen_on("127.0.0.1", backlog, receive_buffer);
}

// SO_RCVBUF is set before listen, and a failure to set it is ignored. loopback(port) supplies the
// family and port, then inet_pton replaces the address with host. A host that is not dotted IPv4
// throws.
Fd listen_on(const char* host, int backlog, int receive_buffer, int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) fail_errno("socket");
  if (receive_buffer > 0) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address = loopback(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) fail_errno("inet_pton");
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail_errno("bind");
  }
  if (::listen(fd.get(), backlog) != 0) fail_errno("listen");
  return fd;
}

int local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail_errno("getsockname");
  }
  return ntohs(address.sin_port);
}

// Unlike listen_on, a failed connect returns an empty Fd and does not throw, and the socket closes
// with its Fd.
Fd connect_loopback(int port, const char* host) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) fail_errno("socket");
  sockaddr_in address = loopback(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) fail_errno("inet_pton");
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return fd;
}

// The port is released when fd goes out of scope, so another socket may take it before the caller
// binds.
int free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail_errno("bind");
  }
  return local_port(fd.get());
}

bool can_bind(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int refused_port() { return free_port(); }

// The sender is nonblocking and receiver is never read, so send fails with EAGAIN once the buffers
// fill. Counting stops at cap or after 500 ms without progress, and the total can pass cap by less
// than one 64 KiB chunk.
std::size_t unread_capacity(int receive_buffer, std::size_t cap) {
  Fd listener = listen_loopback(1, receive_buffer);
  Fd sender = connect_loopback(local_port(listener.get()));
  Fd receiver(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  set_nonblocking(sender.get(), true);
  const std::string chunk(65536, 'x');
  std::size_t total = 0;
  // A window that is still opening may take a moment; stop after a quiet
  // stretch.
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

}  // namespace test_support
