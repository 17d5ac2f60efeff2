// Failures that the operating system reports. These carry the system's own
// code and description; the request frame and the printer link sort
// failures by these types.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Any failed system call or resolver lookup; what() is the system's
// description. `code` (errno, a Winsock error or a resolver EAI_* code) is
// what the throw site sorts into the subtypes below; nothing above this
// layer acts on the number, so it is not kept.
class OsError : public std::runtime_error {
 public:
  OsError(int /*code*/, const std::string& description) : std::runtime_error(description) {}
};

// A time limit ran out, or the system reported that the operation timed out.
class TimeoutError : public OsError {
 public:
  using OsError::OsError;
};

// A name that the resolver could not turn into an address.
class ResolveError : public OsError {
 public:
  using OsError::OsError;
};

// The peer answered but nothing accepts connections on that port.
class RefusedError : public OsError {
 public:
  using OsError::OsError;
};

// Not a system failure: every address that the resolver gave was turned
// down by the caller's filter, so no connection was attempted at all.
class NoAllowedAddress : public std::runtime_error {
 public:
  NoAllowedAddress() : std::runtime_error("no address of the printer is allowed") {}
};

}  // namespace platform
