// Small owners and loopback sockets of the stress tool.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

namespace stress {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reports what failed with errno's text and ends the tool with status 2.
[[noreturn]] void die(const std::string& what);
sockaddr_in loopback(int port);
// A listener on 127.0.0.1:0 (SO_RCVBUF `receive_buffer` when above 0).
Fd listen_loopback(int backlog, int receive_buffer = 0);
int local_port(int fd);
// A port that was free a moment ago.
int free_port();
int remaining_ms(Clock::time_point deadline);
// The bytes a sender can hand to the system on a loopback connection whose
// receiver (with this receive buffer) never reads; stops at `cap`.
std::size_t unread_capacity(int receive_buffer, std::size_t cap);

}  // namespace stress
