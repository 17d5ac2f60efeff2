// The port that a listener bound to port 0 was given. The agent never asks
// (it reports the port it was told), so this lives with the tests, which
// run on Linux only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

#include "platform/socket.h"

namespace test_support {

inline std::uint16_t local_port(const platform::Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(static_cast<int>(socket.native()), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

}  // namespace test_support
