// The steps of socket.h that differ between the systems. socket.cpp writes
// the rest once (for connect_tcp: the NUL check, the dotted-quad shortcut,
// the address filter and which failure wins); socket_posix.cpp and
// socket_windows.cpp give these. No OS header here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace platform::steps {

// Closes a socket with the system's default close; failures are ignored.
void close_native(Socket::Native handle) noexcept;

// One address of the resolver's answer: what the filter sees, and the
// system's own record of it for the attempt.
struct Candidate {
  std::span<const std::uint8_t> address;  // 4 bytes IPv4, 16 IPv6, none for another family
  std::uint16_t port = 0;
  const void* record = nullptr;  // the system's entry, valid while its Resolved lives
};

// The resolver's answer in its order; `list` frees the system's own list.
struct Resolved {
  std::vector<Candidate> candidates;
  std::shared_ptr<const void> list;
};

// The resolver's addresses for host and port: stream sockets, any family,
// no other hints. Throws ResolveError when nothing resolves, OsError when
// the resolver itself fails. `host` and `port` hold no NUL.
[[nodiscard]] Resolved resolve(const std::string& host, const std::string& port);

// One attempt on one resolved address, with its own limit to connect: a
// non-blocking socket, or OsError of the failure's class (TimeoutError,
// RefusedError). A failed attempt's socket is closed.
[[nodiscard]] Socket connect_resolved(const Candidate& candidate, std::chrono::milliseconds limit);

// The same for an IPv4 address and port that needed no resolver.
[[nodiscard]] Socket connect_ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port,
                                  std::chrono::milliseconds limit);

// The first IPv4 address of `host`, which holds no NUL. Throws
// ResolveError when it has none.
[[nodiscard]] std::array<std::uint8_t, 4> resolve_ipv4(const std::string& host);

// A listener on `address` (0.0.0.0: every interface) and `port`, with the
// options and backlog that listen_tcp4 promises.
[[nodiscard]] Socket listen_ipv4(std::span<const std::uint8_t, 4> address, std::uint16_t port,
                                 int backlog);

}  // namespace platform::steps
