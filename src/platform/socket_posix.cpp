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

#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/socket_steps.h"

namespace platform {
namespace {

// EAGAIN is how SO_RCVTIMEO and SO_SNDTIMEO report their limit; from
// connect() it means a shortage of local resources instead.
[[noreturn]] void throw_errno(int code, bool again_is_timeout = true) {
  // ETIMEDOUT keeps the system's text, while EAGAIN is reported as "timed out". For example, a
  // recv that runs past SO_RCVTIMEO fails with EAGAIN and becomes TimeoutError "timed out".
  const std::string text = std::strerror(code);
  if (code == ETIMEDOUT || (again_is_timeout && (code == EAGAIN || code == EWOULDBLOCK))) {
    throw TimeoutError(code, code == ETIMEDOUT ? text : "timed out");
  }
  // A refused connection gets its own subtype, RefusedError.
  if (code == ECONNREFUSED) throw RefusedError(code, text);
  throw OsError(code, text);
}

// Must run right after the failing call, before another call can change errno.
[[noreturn]] void throw_last() { throw_errno(errno); }

// The handle is held as intptr_t and narrowed back to an int descriptor here.
int fd(const Socket& s) { return static_cast<int>(s.native()); }

timeval to_timeval(std::chrono::milliseconds limit) {
  // A limit of 1500 ms becomes 1 s and 500000 µs. A limit of zero or less is raised to 1 ms.
  if (limit.count() <= 0) limit = std::chrono::milliseconds(1);  // 0 would mean "forever"
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return tv;
}

// poll() for one event, restarting after EINTR with the time that is left.
bool wait_for(int handle, short events, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so restarts after EINTR do not lengthen the total wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{handle, events, 0};
    // duration_cast truncates, so 0.9 ms left becomes 0. A zero or negative remainder makes one
    // last poll that does not wait.
    const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    // poll also reports POLLERR and POLLHUP without being asked, so true can mean an error is
    // pending; the caller's next call reveals which.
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
  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, and SOCK_CLOEXEC keeps the
  // descriptor out of child processes.
  Socket s(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol), true);
  if (!s.valid()) throw_last();
  if (::connect(fd(s), address, length) != 0) {
    // After EINTR a connect goes on in the background, so it is treated like EINPROGRESS. Here
    // EAGAIN means a resource shortage, not a timeout.
    if (errno != EINPROGRESS && errno != EINTR) throw_errno(errno, false);
    // Writability signals that the connect finished, whether it succeeded or failed.
    if (!wait_for(fd(s), POLLOUT, limit)) throw TimeoutError(ETIMEDOUT, "timed out");
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the connect's outcome. For example, ECONNREFUSED becomes RefusedError.
    if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &size) != 0) throw_last();
    if (error != 0) throw_errno(error, false);
  }
  return s;
}

sockaddr_in ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port) {
  // The port is converted to network order. The address bytes are already in network order and are
  // copied as they are.
  sockaddr_in in{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
  std::memcpy(&in.sin_addr, address.data(), address.size());
  return in;
}

// The filter's view of a resolved address.
steps::Candidate candidate(const addrinfo& entry) {
  const sockaddr* address = entry.ai_addr;
  // The span points into the addrinfo entry's own memory, so it is valid only while the list
  // lives, which is why Resolved keeps the list.
  if (address->sa_family == AF_INET) {
    const auto& in = *reinterpret_cast<const sockaddr_in*>(address);
    return {{reinterpret_cast<const std::uint8_t*>(&in.sin_addr), 4}, ntohs(in.sin_port), &entry};
  }
  // Other families get an empty span and port 0, which passes() rejects whenever a filter is set.
  if (address->sa_family != AF_INET6) return {{}, 0, &entry};
  const auto& in6 = *reinterpret_cast<const sockaddr_in6*>(address);
  return {{in6.sin6_addr.s6_addr, 16}, ntohs(in6.sin6_port), &entry};
}

}  // namespace

void init_sockets() {
  // A client or console that went away must fail a write, not end the agent.
  ::signal(SIGPIPE, SIG_IGN);
  // Each idle client holds a descriptor; the usual soft limit of 1024 would
  // refuse connections long before memory runs short.
  rlimit files{};
  // Raises the soft limit only when it is below the hard limit. A failed setrlimit leaves the old
  // limit in place.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// Once the limit passes, recv fails with EAGAIN, which receive reports as TimeoutError.
void Socket::set_receive_timeout(std::chrono::milliseconds limit) {
  const timeval tv = to_timeval(limit);
  if (::setsockopt(fd(*this), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throw_last();
}

// EINTR is retried with a fresh call. Zero is returned at the peer's end.
std::size_t Socket::receive(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd(*this), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_last();
  }
}

void Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a signal. On a socket with a send
    // timeout, EAGAIN becomes TimeoutError.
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
    // Checked before every send, so a passed deadline throws even while bytes are still going out.
    if (std::chrono::steady_clock::now() >= deadline) throw TimeoutError(ETIMEDOUT, "timed out");
    // MSG_DONTWAIT: no single send may block past the deadline. Most sends
    // find room at once; poll() only when the buffer is full.
    const ssize_t n = ::send(fd(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw_last();
      // The remaining time is recomputed after the failed send, not reused from before it.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_for(fd(*this), POLLOUT, left)) {
        throw TimeoutError(ETIMEDOUT, "timed out");
      }
      // Once poll reports room, the send is retried.
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Socket::shutdown_send() noexcept {
  // The result of shutdown is ignored.
  if (valid()) ::shutdown(fd(*this), SHUT_WR);
}

bool Socket::wait_readable(std::chrono::milliseconds limit) {
  return wait_for(fd(*this), POLLIN, limit);
}

bool Socket::ended_without_bytes() noexcept {
  char byte = 0;
  // False when bytes are waiting, when nothing has arrived yet (EAGAIN) and when recv fails; only
  // a return of 0, the orderly end, gives true.
  return ::recv(fd(*this), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

Accepted accept_connection(Socket& listener) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // The listener is IPv4, so a sockaddr_in is large enough. The accepted socket stays blocking.
  const int h = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (h < 0) throw_last();
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return {Socket(h), std::string(text) + ":" + std::to_string(ntohs(peer.sin_port))};
}

namespace steps {

// Errors from close are ignored.
void close_native(Socket::Native handle) noexcept { ::close(static_cast<int>(handle)); }

Resolved resolve(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  // EAI_SYSTEM means the real cause is in errno.
  if (rc == EAI_SYSTEM) throw_errno(errno, false);
  if (rc != 0) throw ResolveError(rc, ::gai_strerror(rc));
  if (found == nullptr) throw ResolveError(EAI_NONAME, "no address found");
  // The list is owned before the loop, so a throw from push_back still frees it, and each
  // candidate's span and record stay valid as long as the Resolved does.
  Resolved resolved{{}, std::shared_ptr<const void>(found, [](const void* list) {
                      ::freeaddrinfo(static_cast<addrinfo*>(const_cast<void*>(list)));
                    })};
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    resolved.candidates.push_back(candidate(*a));
  }
  return resolved;
}

Socket connect_resolved(const Candidate& candidate, std::chrono::milliseconds limit) {
  // record points back into the Resolved's list, which must outlive this call.
  const auto& a = *static_cast<const addrinfo*>(candidate.record);
  return connect_one(a.ai_family, a.ai_socktype, a.ai_protocol, a.ai_addr, a.ai_addrlen, limit);
}

Socket connect_ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port,
                    std::chrono::milliseconds limit) {
  const sockaddr_in in = ipv4(address, port);
  return connect_one(AF_INET, SOCK_STREAM, IPPROTO_TCP, reinterpret_cast<const sockaddr*>(&in),
                     sizeof in, limit);
}

std::array<std::uint8_t, 4> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The service is null, so the port is 0, but only the address is used.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw ResolveError(rc, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  }
  std::array<std::uint8_t, 4> address{};
  // The AF_INET hint ensures the first entry is a sockaddr_in; only that first entry is used.
  std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
  ::freeaddrinfo(found);
  return address;
}

Socket listen_ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port, int backlog) {
  const sockaddr_in in = ipv4(address, port);
  // Created without SOCK_NONBLOCK, so accept_connection blocks while it waits.
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) throw_last();
  const int on = 1;
  // Set before bind so a restart can reuse a port that still has connections in TIME_WAIT.
  if (::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw_last();
  if (::bind(fd(s), reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) throw_last();
  if (::listen(fd(s), backlog) != 0) throw_last();
  return s;
}

}  // namespace steps

}  // namespace platform
