// Loopback sockets for the programs that drive the agent from outside: the
// black-box tests and the stress tool. POSIX; only 127.0.0.1 is ever a
// target. Failures throw std::runtime_error with the system's text.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>

namespace test_support {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor; move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release();
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// 127.0.0.1:port.
sockaddr_in loopback(int port);
// Milliseconds from now to `deadline`, 0 once it has passed (for poll()).
int remaining_ms(Clock::time_point deadline);
void set_nonblocking(int fd, bool on);

// A port that was free a moment ago (bound on 127.0.0.1:0, then released).
int free_port();
// A port on 127.0.0.1 on which nothing listens, so connecting is refused.
int refused_port();

// True when 127.0.0.1:port can be bound right now.
bool can_bind(int port);

// A listening socket on 127.0.0.1 (SOCK_CLOEXEC), bound to port 0.
Fd listen_loopback(int backlog, int receive_buffer = 0);
// The same on another IPv4 loopback address, such as 127.0.0.2, and, when
// `port` is not 0, on that port.
Fd listen_on(const char* address, int backlog, int receive_buffer = 0, int port = 0);
int local_port(int fd);
// Connects to 127.0.0.1:port (or another IPv4 loopback address), blocking;
// invalid Fd on failure.
Fd connect_loopback(int port, const char* address = "127.0.0.1");

// How many bytes a sender can hand to the system on a fresh loopback
// connection whose receiver never reads (stops counting at `cap`).
std::size_t unread_capacity(int receive_buffer, std::size_t cap);

}  // namespace test_support
