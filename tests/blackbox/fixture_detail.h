// What the parts of the black-box fixture share among themselves; tests
// include fixture.h only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "fixture.h"
#include "support/loopback.h"

namespace bb::detail {

inline std::optional<std::string> getenv_opt(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

[[noreturn]] inline void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

using test_support::loopback;
using test_support::remaining_ms;
using test_support::set_nonblocking;

}  // namespace bb::detail
