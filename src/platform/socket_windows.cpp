// Winsock sockets. Every Winsock and resolver error is mapped here, once,
// into OsError and its subtypes, carrying the system's own text.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/error_text_windows.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/socket_steps.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// The system's description, as on the console ("No such host is known").
std::string describe(int code) {
  std::string description = system_text(static_cast<DWORD>(code));
  if (description.empty()) description = "Winsock error " + std::to_string(code);
  return description;
}

[[noreturn]] void throw_code(int code) {
  if (code == WSAETIMEDOUT) throw TimeoutError(code, describe(code));
  if (code == WSAECONNREFUSED) throw RefusedError(code, describe(code));
  throw OsError(code, describe(code));
}

[[noreturn]] void throw_last() { throw_code(::WSAGetLastError()); }

// For the calls that give 0 or SOCKET_ERROR.
void check(int result) {
  if (result != 0) throw_last();
}

[[noreturn]] void throw_limit() { throw TimeoutError(WSAETIMEDOUT, "timed out"); }

SOCKET sock(const Socket& s) { return static_cast<SOCKET>(s.native()); }

// SOCKET is unsigned; INVALID_SOCKET (~0) turns into Socket::INVALID (-1).
Socket own(SOCKET handle, bool non_blocking = false) {
  return Socket(static_cast<Socket::Native>(handle), non_blocking);
}

sockaddr_in ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port) {
  sockaddr_in in{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
  std::memcpy(&in.sin_addr, address.data(), address.size());
  return in;
}

// The socket's limit in the form SO_RCVTIMEO and SO_SNDTIMEO take; 0 would
// mean "forever".
DWORD to_dword(milliseconds limit) {
  return static_cast<DWORD>(std::clamp<milliseconds::rep>(limit.count(), 1, MAXDWORD));
}

// Send and receive take int lengths.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// FIONBIO's value does not fit the long that ioctlsocket takes; the cast
// keeps the bit pattern that the call expects.
bool set_non_blocking(SOCKET handle, bool on) noexcept {
  u_long value = on ? 1 : 0;
  return ::ioctlsocket(handle, static_cast<long>(FIONBIO), &value) == 0;
}

// Restores blocking mode however a non-blocking stretch ends.
class NonBlocking {
 public:
  explicit NonBlocking(SOCKET handle) : handle_(handle) {
    if (!set_non_blocking(handle_, true)) throw_last();
  }
  ~NonBlocking() { set_non_blocking(handle_, false); }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  SOCKET handle_;
};

enum class Wait { read, write, connect };

// select() rather than WSAPoll: before Windows 10 2004, WSAPoll does not
// report a failed connect at all. A failed connect shows in the exception
// set, not the write set. select() is not interrupted by signals here, so
// one call covers the whole limit.
bool wait_for(SOCKET handle, Wait what, milliseconds limit) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(handle, &ready);
  FD_SET(handle, &failed);
  const milliseconds::rep ms = std::max<milliseconds::rep>(limit.count(), 0);
  timeval tv{};
  tv.tv_sec = static_cast<long>(std::min<milliseconds::rep>(ms / 1000, LONG_MAX));
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  const int n =
      ::select(0, what == Wait::read ? &ready : nullptr, what == Wait::read ? nullptr : &ready,
               what == Wait::connect ? &failed : nullptr, &tv);
  if (n == SOCKET_ERROR) throw_last();
  return n > 0;
}

addrinfoW* resolve_list(const std::string& host, const wchar_t* service, const addrinfoW& hints) {
  const std::wstring name = wide::from_utf8(host);
  addrinfoW* found = nullptr;
  // GetAddrInfoW gives its failure as a Winsock code, like every other call.
  const int rc = ::GetAddrInfoW(name.c_str(), service, &hints, &found);
  if (rc == WSAETIMEDOUT || rc == WSAECONNREFUSED) throw_code(rc);
  if (rc != 0) throw ResolveError(rc, describe(rc));
  if (found == nullptr) throw ResolveError(WSAHOST_NOT_FOUND, describe(WSAHOST_NOT_FOUND));
  return found;
}

struct AddressList {
  addrinfoW* list;
  ~AddressList() { ::FreeAddrInfoW(list); }
};

// One attempt on one address, with its own limit to connect. The socket
// stays non-blocking: every later send is bounded by select(), so neither
// a switch back nor socket limits are needed.
Socket connect_one(int family, int type, int protocol, const sockaddr* address, int length,
                   milliseconds limit) {
  Socket s = own(::socket(family, type, protocol), true);
  if (!s.valid()) throw_last();
  if (!set_non_blocking(sock(s), true)) throw_last();
  if (::connect(sock(s), address, length) != 0) {
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) throw_code(code);
    if (!wait_for(sock(s), Wait::connect, limit)) throw_limit();
    int error = 0;
    int size = static_cast<int>(sizeof error);
    check(::getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size));
    if (error != 0) throw_code(error);
  }
  return s;
}

// The filter's view of a resolved address.
steps::Candidate candidate(const addrinfoW& entry) {
  switch (entry.ai_addr->sa_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
      return {
          {reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4}, ntohs(in->sin_port), &entry};
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
      return {{in6->sin6_addr.s6_addr, 16}, ntohs(in6->sin6_port), &entry};
    }
    default:
      return {{}, 0, &entry};
  }
}

}  // namespace

void init_sockets() {
  // A function-local static: started once, safe when threads race here.
  static const int started = [] {
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) throw_code(rc);  // the next call tries again
    return 0;
  }();
  (void)started;
}

void Socket::set_receive_timeout(std::chrono::milliseconds limit) {
  const DWORD ms = to_dword(limit);
  check(::setsockopt(sock(*this), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                     sizeof ms));
}

std::size_t Socket::receive(char* buffer, std::size_t size) {
  const int n = ::recv(sock(*this), buffer, chunk(size), 0);
  if (n == SOCKET_ERROR) throw_last();
  return static_cast<std::size_t>(n);
}

void Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = ::send(sock(*this), bytes.data(), chunk(bytes.size()), 0);
    if (n == SOCKET_ERROR) throw_last();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Socket::send_all_until(std::string_view bytes,
                            std::chrono::steady_clock::time_point deadline) {
  // Winsock has no MSG_DONTWAIT: the socket is non-blocking for the whole
  // send (it already is when it came from connect_tcp), so no single send()
  // can wait past the deadline. Most sends find room at once; select() only
  // when the buffer is full.
  std::optional<NonBlocking> non_blocking;
  if (!non_blocking_) non_blocking.emplace(sock(*this));
  while (!bytes.empty()) {
    if (std::chrono::steady_clock::now() >= deadline) throw_limit();
    const int n = ::send(sock(*this), bytes.data(), chunk(bytes.size()), 0);
    if (n == SOCKET_ERROR) {
      const int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK) throw_code(code);
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_for(sock(*this), Wait::write, left)) throw_limit();
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Socket::shutdown_send() noexcept {
  if (valid()) ::shutdown(sock(*this), SD_SEND);
}

bool Socket::wait_readable(std::chrono::milliseconds limit) {
  return wait_for(sock(*this), Wait::read, limit);
}

bool Socket::ended_without_bytes() noexcept {
  try {
    if (!wait_for(sock(*this), Wait::read, std::chrono::milliseconds(0))) return false;
  } catch (...) {
    return false;
  }
  char byte = 0;
  return ::recv(sock(*this), &byte, 1, MSG_PEEK) == 0;
}

Accepted accept_connection(Socket& listener) {
  sockaddr_in peer{};
  int length = static_cast<int>(sizeof peer);
  Socket s = own(::accept(sock(listener), reinterpret_cast<sockaddr*>(&peer), &length));
  if (!s.valid()) throw_last();
  const auto* octet = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(octet[i]);
  }
  text += ':';
  text += std::to_string(ntohs(peer.sin_port));
  return {std::move(s), std::move(text)};
}

namespace steps {

void close_native(Socket::Native handle) noexcept { ::closesocket(static_cast<SOCKET>(handle)); }

Resolved resolve(const std::string& host, const std::string& port) {
  init_sockets();
  addrinfoW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  const std::wstring service = wide::from_utf8(port);
  addrinfoW* found = resolve_list(host, service.c_str(), hints);
  Resolved resolved{{}, std::shared_ptr<const void>(found, [](const void* list) {
                      ::FreeAddrInfoW(static_cast<addrinfoW*>(const_cast<void*>(list)));
                    })};
  for (const addrinfoW* a = found; a != nullptr; a = a->ai_next) {
    resolved.candidates.push_back(candidate(*a));
  }
  return resolved;
}

Socket connect_resolved(const Candidate& candidate, milliseconds limit) {
  const auto& a = *static_cast<const addrinfoW*>(candidate.record);
  return connect_one(a.ai_family, a.ai_socktype, a.ai_protocol, a.ai_addr,
                     static_cast<int>(a.ai_addrlen), limit);
}

Socket connect_ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port,
                    milliseconds limit) {
  init_sockets();
  const sockaddr_in in = ipv4(address, port);
  return connect_one(AF_INET, SOCK_STREAM, IPPROTO_TCP, reinterpret_cast<const sockaddr*>(&in),
                     static_cast<int>(sizeof in), limit);
}

std::array<std::uint8_t, 4> resolve_ipv4(const std::string& host) {
  init_sockets();
  addrinfoW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  const AddressList found{resolve_list(host, nullptr, hints)};
  std::array<std::uint8_t, 4> address{};
  std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(found.list->ai_addr)->sin_addr,
              4);
  return address;
}

Socket listen_ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port, int backlog) {
  init_sockets();
  const sockaddr_in in = ipv4(address, port);
  Socket s = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) throw_last();
  // Not SO_REUSEADDR: on Windows it lets any other program bind the same
  // port beside the agent and take print jobs meant for it. Exclusive use
  // makes a second start fail, as the bind does on Linux.
  const BOOL on = TRUE;
  check(::setsockopt(sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on));
  check(::bind(sock(s), reinterpret_cast<const sockaddr*>(&in), sizeof in));
  check(::listen(sock(s), backlog));
  return s;
}

}  // namespace steps

}  // namespace platform
