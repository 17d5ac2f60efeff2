// POSIX sockets. Every failure becomes an OsError carrying errno and the
// system's text; EINTR is retried.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/address.h"
#include "platform/errors.h"
#include "platform/socket.h"

namespace platform {
namespace {

// EAGAIN is how SO_RCVTIMEO and SO_SNDTIMEO report their limit; from
// connect() it means a shortage of local resources instead.
[[noreturn]] void throw_errno(int code, bool again_is_timeout = true) {
  const std::string text = std::strerror(code);
  if (code == ETIMEDOUT || (again_is_timeout && (code == EAGAIN || code == EWOULDBLOCK))) {
    throw TimeoutError(code, code == ETIMEDOUT ? text : "timed out");
  }
  if (code == ECONNREFUSED) throw RefusedError(code, text);
  throw OsError(code, text);
}

[[noreturn]] void throw_last() { throw_errno(errno); }

int fd(const Socket& s) { return static_cast<int>(s.native()); }

timeval to_timeval(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) limit = std::chrono::milliseconds(1);  // 0 would mean "forever"
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return tv;
}

// poll() for one event, restarting after EINTR with the time that is left.
bool wait_for(int handle, short events, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{handle, events, 0};
    const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw_last();
  }
}

// One attempt on one address, with its own limit to connect. The socket
// is non-blocking from its creation and stays so: every later send is
// bounded by poll(), so neither a mode switch nor socket limits are needed.
Socket connect_one(int family, int type, int protocol, const sockaddr* address, socklen_t length,
                   std::chrono::milliseconds limit) {
  Socket s(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol), true);
  if (!s.valid()) throw_last();
  if (::connect(fd(s), address, length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) throw_errno(errno, false);
    if (!wait_for(fd(s), POLLOUT, limit)) throw TimeoutError(ETIMEDOUT, "timed out");
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &size) != 0) throw_last();
    if (error != 0) throw_errno(error, false);
  }
  return s;
}

// Whether `allowed` lets an attempt on `address` be made. With a filter, an
// address of a family other than IPv4 and IPv6 never is.
bool passes(const AddressFilter& allowed, const sockaddr* address) {
  if (!allowed) return true;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return allowed({reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4}, ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return allowed({reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16},
                   ntohs(in6->sin6_port));
  }
  return false;
}

}  // namespace

void init_sockets() {
  // A client or console that went away must fail a write, not end the agent.
  ::signal(SIGPIPE, SIG_IGN);
  // Each idle client holds a descriptor; the usual soft limit of 1024 would
  // refuse connections long before memory runs short.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    non_blocking_ = other.non_blocking_;
    handle_ = other.release();
  }
  return *this;
}

Socket::Native Socket::release() {
  const Native h = handle_;
  handle_ = INVALID;
  return h;
}

void Socket::close() noexcept {
  if (handle_ != INVALID) {
    ::close(static_cast<int>(handle_));
    handle_ = INVALID;
  }
}

void Socket::set_receive_timeout(std::chrono::milliseconds limit) {
  const timeval tv = to_timeval(limit);
  if (::setsockopt(fd(*this), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throw_last();
}

std::size_t Socket::receive(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd(*this), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_last();
  }
}

void Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Socket::send_all_until(std::string_view bytes,
                            std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    if (std::chrono::steady_clock::now() >= deadline) throw TimeoutError(ETIMEDOUT, "timed out");
    // MSG_DONTWAIT: no single send may block past the deadline. Most sends
    // find room at once; poll() only when the buffer is full.
    const ssize_t n = ::send(fd(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw_last();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_for(fd(*this), POLLOUT, left)) {
        throw TimeoutError(ETIMEDOUT, "timed out");
      }
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Socket::shutdown_send() noexcept {
  if (valid()) ::shutdown(fd(*this), SHUT_WR);
}

bool Socket::wait_readable(std::chrono::milliseconds limit) {
  return wait_for(fd(*this), POLLIN, limit);
}

Socket listen_tcp4(const std::string& host, std::uint16_t port, int backlog) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (host.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.find('\0') != std::string::npos) throw OsError(EINVAL, "invalid host name");
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      throw ResolveError(rc, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    }
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) throw_last();
  const int on = 1;
  if (::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw_last();
  if (::bind(fd(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw_last();
  }
  if (::listen(fd(s), backlog) != 0) throw_last();
  return s;
}

Accepted accept_connection(Socket& listener) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int h = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (h < 0) throw_last();
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return {Socket(h), std::string(text) + ":" + std::to_string(ntohs(peer.sin_port))};
}

Socket connect_tcp(const std::string& host, const std::string& port,
                   std::chrono::milliseconds limit, const AddressFilter& allowed) {
  if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos) {
    throw std::invalid_argument("embedded null character in host name");
  }
  const std::optional<std::array<std::uint8_t, 4>> quad = canonical_ipv4(host);
  const std::optional<std::uint16_t> number = canonical_port(port);
  if (quad && number) {
    // The resolver would answer this one address, for TCP, and nothing else.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*number);
    std::memcpy(&address.sin_addr, quad->data(), quad->size());
    if (!passes(allowed, reinterpret_cast<const sockaddr*>(&address))) {
      throw NoAllowedAddress();
    }
    return connect_one(AF_INET, SOCK_STREAM, IPPROTO_TCP,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address, limit);
  }

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_SYSTEM) throw_errno(errno, false);
  if (rc != 0) throw ResolveError(rc, ::gai_strerror(rc));
  struct Freer {
    addrinfo* list;
    ~Freer() { ::freeaddrinfo(list); }
  } freer{found};
  if (found == nullptr) throw ResolveError(EAI_NONAME, "no address found");

  // The last attempt's failure decides; an address the filter turns down
  // is no attempt.
  std::exception_ptr last_failure;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (!passes(allowed, a->ai_addr)) continue;
    try {
      // A failed attempt's socket is closed here.
      return connect_one(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen,
                         limit);
    } catch (const OsError&) {
      last_failure = std::current_exception();
    }
  }
  if (last_failure) std::rethrow_exception(last_failure);
  throw NoAllowedAddress();
}

}  // namespace platform
