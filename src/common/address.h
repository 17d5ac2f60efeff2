// Address and port texts written the one way that every reader takes alike:
// the policy's entries are read with them, and a connection skips the
// system resolver for them. Header only, no OS headers: the policy and the
// POSIX and Windows socket layers share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// 1 to `max_digits` decimal digits, with no leading zero (but "0" itself);
// nullopt otherwise or above `max`.
inline std::optional<std::uint32_t> plain_decimal(std::string_view text, std::size_t max_digits,
                                                  std::uint32_t max) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// The four bytes of a dotted quad written the one way no resolver reads
// differently: four decimal numbers 0-255 without leading zeros. Every
// other form is nullopt, including those a resolver does accept with its
// own reading ("127.1", "0x7f.0.0.1", "010.0.0.1" as octal, "2130706433"):
// those must go to the resolver.
[[nodiscard]] inline std::optional<std::array<std::uint8_t, 4>> canonical_ipv4(
    std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> part = plain_decimal(text.substr(0, dot), 3, 255);
    if (!part) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*part);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return bytes;
}

// A service text that a resolver reads as this port number and nothing
// else: 1 to 5 decimal digits without a leading zero, at most 65535.
[[nodiscard]] inline std::optional<std::uint16_t> canonical_port(std::string_view text) {
  const std::optional<std::uint32_t> port = plain_decimal(text, 5, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace common
