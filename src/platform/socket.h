// TCP sockets with time limits: the listener, the client connections it
// accepts and the connections to printers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Starts the socket layer once per process (Winsock); nothing on POSIX.
void init_sockets();

// Owns one socket; move-only; closing is the system's default close.
// Every operation throws OsError (or a subtype) on failure.
class Socket {
 public:
  using Native = std::intptr_t;
  static constexpr Native INVALID = -1;

  Socket() = default;
  explicit Socket(Native handle, bool non_blocking = false)
      : non_blocking_(non_blocking), handle_(handle) {}
  Socket(Socket&& other) noexcept : non_blocking_(other.non_blocking_), handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  [[nodiscard]] bool valid() const { return handle_ != INVALID; }
  [[nodiscard]] Native native() const { return handle_; }
  Native release();
  void close() noexcept;

  // Limit on every later wait to receive (SO_RCVTIMEO), for a socket whose
  // sends all go through send_all_until.
  void set_receive_timeout(std::chrono::milliseconds limit);

  // Up to `size` bytes; 0 when the peer has ended its sending side. A wait
  // longer than the limit throws TimeoutError.
  std::size_t receive(char* buffer, std::size_t size);

  // Sends every byte. Each wait is bounded by the socket's limit. Not for
  // a socket from connect_tcp, which is non-blocking.
  void send_all(std::string_view bytes);

  // Sends every byte before `deadline`; throws TimeoutError once it passes,
  // even while bytes are still moving.
  void send_all_until(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

  // Ends the sending direction; failures are ignored.
  void shutdown_send() noexcept;

  // Waits at most `limit` for readable bytes (or the peer's end); true when
  // a receive would not block.
  bool wait_readable(std::chrono::milliseconds limit);
  // True when the peer has already ended its sending side without a byte:
  // a look that neither waits nor takes a byte. False otherwise, and when
  // the look fails.
  [[nodiscard]] bool ended_without_bytes() noexcept;

 private:
  // Declared first: the move constructor reads it before release().
  bool non_blocking_ = false;  // set for the whole life of the socket
  Native handle_ = INVALID;
};

// An IPv4 TCP listener bound to `host` (empty: every interface; a name is
// resolved to its first IPv4 address) and `port`, with SO_REUSEADDR
// (SO_EXCLUSIVEADDRUSE on Windows) and the given backlog. Throws
// ResolveError for a name without an IPv4 address, OsError for the rest.
Socket listen_tcp4(const std::string& host, std::uint16_t port, int backlog);

struct Accepted {
  Socket connection;
  std::string peer;  // "a.b.c.d:port"
};

// Waits for one connection. Throws OsError when accepting fails.
Accepted accept_connection(Socket& listener);

// Which resolved addresses a connection may try: the address's bytes (4
// for IPv4, 16 for IPv6, network order) and the port. An empty filter lets
// every address through.
using AddressFilter =
    std::function<bool(std::span<const std::uint8_t> address, std::uint16_t port)>;

// Where connect_tcp went, for the record of a job: the address and port of
// its last attempt, "a.b.c.d:port" or "[v6]:port" (RFC 5952 text), set as
// each attempt begins, so after a failure it names the last one tried.
// Empty while no attempt was made: the host held a NUL, nothing resolved,
// or the filter turned every address down.
struct Contact {
  std::string endpoint;
  [[nodiscard]] bool attempted() const { return !endpoint.empty(); }
};

// How a Contact names an address of 4 (IPv4) or 16 (IPv6) bytes and a port;
// another length reads "(other family)".
[[nodiscard]] std::string endpoint_text(std::span<const std::uint8_t> address, std::uint16_t port);

// The resolver's addresses for host and port (stream sockets, any family,
// no other hints) that `allowed` lets through, tried in order, each with its
// own `limit` to connect. A canonical dotted quad and port (address.h) skip
// the resolver, whose only answer for them would be that same address.
// Throws the last attempt's failure; ResolveError when nothing resolves;
// NoAllowedAddress when addresses resolved but none passed the filter
// (nothing was connected); std::invalid_argument when `host` cannot be
// handed to the resolver at all (a NUL character in it).
// The socket stays non-blocking and has no SO_RCVTIMEO or SO_SNDTIMEO:
// send with send_all_until, and close it; nothing is read from it.
// `contact`, when given, is filled as Contact says, whatever the outcome.
Socket connect_tcp(const std::string& host, const std::string& port,
                   std::chrono::milliseconds limit, const AddressFilter& allowed,
                   Contact* contact = nullptr);

}  // namespace platform
