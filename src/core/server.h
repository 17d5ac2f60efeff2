// The listener: IPv4, address reuse, backlog 5, bound at creation, one
// detached thread per accepted connection, no cap and no pool. Address
// reuse is SO_REUSEADDR on POSIX, so a restart binds at once despite
// connections in TIME_WAIT; on Windows that option would let a second
// program bind the same port and take the jobs, so the platform layer
// binds exclusively there.
#pragma once

#include <stdexcept>
#include <string>

#include "common/bigint.h"
#include "http/agent.h"
#include "platform/socket.h"

namespace core {

inline constexpr int LISTEN_BACKLOG = 5;
// Small stacks keep thousands of idle connections cheap; nothing on a
// connection thread recurses deeply (the JSON reader keeps its own stack).
inline constexpr std::size_t CONNECTION_STACK_BYTES = 256 * 1024;

// A listener that could not be made. what() names the address and port and
// the reason: "cannot listen on 127.0.0.1:8787: Address already in use".
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ThreadingHTTPServer {
 public:
  // Binds and listens. Throws ListenError, for a port outside 0..65535
  // too.
  ThreadingHTTPServer(const std::string& host, const common::BigInt& port);

  // Accepts until the process ends; failures to accept are ignored.
  [[noreturn]] void serve_forever();

 private:
  platform::Socket listener_;
};

// What every request handler reads of the agent: the settings, the
// defaults and policy files and the printer link. Made on first use, after
// the settings are fixed.
[[nodiscard]] const http::Agent& agent();

// Runs one connection to its end on the calling thread: the handler, then
// the shutdown of the sending direction and the close.
void serve_connection(platform::Socket connection, const std::string& peer);

}  // namespace core
