// The agent's settings from its environment, one row each: its variable,
// what an absent variable stands for, the values it takes, how it is read
// and what it does. The agent reads every setting through this table
// (core/settings.*), the configuration program writes the service's
// environment by its names, and a test holds the administrators' table of
// settings to it. Adding a setting is one row here, its reading in
// core/settings.cpp and its test.
//
// Here rather than in core/: the configuration program includes it, and it
// must not include the agent's core, which reads the agent's own
// environment when the program starts. Header only, no OS header. The
// configuration program reads a parameter that becomes a setting through
// the same parser (read_integer_setting), so that what it takes the agent
// reads the same.
#pragma once

#include <array>
#include <string_view>

#include "common/bigint.h"
#include "common/text.h"
#include "common/values.h"

namespace common {

// How a setting's text becomes its value.
enum class SettingParser {
  text,     // used unchanged
  integer,  // the integer reading of common/values.h, no range test
  flag,     // exactly FLAG_ON or FLAG_OFF: nothing else is a yes or a no
};

// A flag's two spellings. Only these count: a value that looks like a yes
// ("true", " 1") must not leave a lock open because it was read as a no.
inline constexpr std::string_view FLAG_ON = "1";
inline constexpr std::string_view FLAG_OFF = "0";

struct Setting {
  std::string_view variable;
  // What an absent variable stands for; it is read as a given value is. A
  // set but empty variable counts as given.
  std::string_view absent;
  // For a flag, also the reason its refusal gives.
  std::string_view accepted;
  SettingParser parser;
  std::string_view meaning;
};

inline constexpr Setting LISTEN_HOST{
    "ZPL_HOST", "127.0.0.1",
    "an IPv4 address or a host name, used unchanged; empty: every interface", SettingParser::text,
    "the address the agent listens on"};
inline constexpr Setting LISTEN_PORT{
    "ZPL_PORT", "8787",
    "a base-10 integer (blanks around it, a + and _ between digits), bound if 0 to 65535",
    SettingParser::integer, "the port the agent listens on"};
inline constexpr Setting REQUIRE_POLICY{
    "ZPL_REQUIRE_POLICY", FLAG_OFF, "1 requires the policy file; 0, or no such variable, does not",
    SettingParser::flag, "1: a missing policy file refuses what an unusable one refuses"};

inline constexpr std::array SETTINGS{LISTEN_HOST, LISTEN_PORT, REQUIRE_POLICY};

// A setting's text read by the integer parser, as the agent reads its
// variable (each byte sequence that is no UTF-8 read as U+FFFD). Throws
// ValueError when it is no integer; no range test.
template <const Setting& setting>
[[nodiscard]] BigInt read_integer_setting(std::string_view text) {
  static_assert(setting.parser == SettingParser::integer);
  return read_integer(decode_utf8_lenient(text));
}

}  // namespace common
