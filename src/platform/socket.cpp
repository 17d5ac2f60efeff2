// What socket.h means the same on both systems: the owner's moves and close, listen_tcp4's host,
// and connect_tcp over the per-system steps of socket_steps.h.
#include "platform/socket.h"

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/address.h"
#include "platform/errors.h"
#include "platform/socket_steps.h"

namespace platform {
namespace {

// Whether `allowed` lets an attempt on an address be made. With a filter,
// an address of a family other than IPv4 and IPv6 never is.
bool passes(const AddressFilter& allowed, std::span<const std::uint8_t> address,
            std::uint16_t port) {
  if (!allowed) return true;
  return !address.empty() && allowed(address, port);
}

// RFC 5952: lower-case hex without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::".
std::string ipv6_text(std::span<const std::uint8_t> address) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
  }
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[i] >> shift) & 0xF;
      if (digit == 0 && !digits && shift > 0) continue;
      digits = true;
      text += HEX[digit];
    }
  }
  return text;
}

void begin_attempt(Contact* contact, std::span<const std::uint8_t> address, std::uint16_t port) {
  if (contact != nullptr) contact->endpoint = endpoint_text(address, port);
}

}  // namespace

std::string endpoint_text(std::span<const std::uint8_t> address, std::uint16_t port) {
  std::string text;
  if (address.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(address[i]);
    }
  } else if (address.size() == 16) {
    text += '[';
    text += ipv6_text(address);
    text += ']';
  } else {
    text = "(other family)";
  }
  text += ':';
  text += std::to_string(port);
  return text;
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
    steps::close_native(handle_);
    handle_ = INVALID;
  }
}

Socket listen_tcp4(const std::string& host, std::uint16_t port, int backlog) {
  std::array<std::uint8_t, 4> address{};  // 0.0.0.0, every interface
  if (!host.empty()) {
    if (host.find('\0') != std::string::npos) throw OsError(0, "invalid host name");
    address = steps::resolve_ipv4(host);
  }
  return steps::listen_ipv4(address, port, backlog);
}

Socket connect_tcp(const std::string& host, const std::string& port,
                   std::chrono::milliseconds limit, const AddressFilter& allowed,
                   Contact* contact) {
  if (contact != nullptr) contact->endpoint.clear();
  if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos) {
    throw std::invalid_argument("embedded null character in host name");
  }
  const std::optional<std::array<std::uint8_t, 4>> quad = canonical_ipv4(host);
  const std::optional<std::uint16_t> number = canonical_port(port);
  if (quad && number) {
    // The resolver would answer this one address, for TCP, and nothing else.
    if (!passes(allowed, *quad, *number)) throw NoAllowedAddress();
    begin_attempt(contact, *quad, *number);
    return steps::connect_ipv4(*quad, *number, limit);
  }

  const steps::Resolved found = steps::resolve(host, port);
  // The last attempt's failure decides; an address the filter turns down
  // is no attempt.
  std::exception_ptr last_failure;
  for (const steps::Candidate& candidate : found.candidates) {
    if (!passes(allowed, candidate.address, candidate.port)) continue;
    begin_attempt(contact, candidate.address, candidate.port);
    try {
      return steps::connect_resolved(candidate, limit);
    } catch (const OsError&) {
      last_failure = std::current_exception();
    }
  }
  if (last_failure) std::rethrow_exception(last_failure);
  throw NoAllowedAddress();
}

}  // namespace platform
