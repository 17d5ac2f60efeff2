// The configuration program's verbs, from the command line to the exit
// code; zpl_agent_setup.cpp documents the command line.
#pragma once

#include <string_view>

#include "platform/setup/machine.h"

namespace setup {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;         // configure: failed and undone; others: failed
inline constexpr int EXIT_BAD_PARAMETER = 2;  // nothing was changed

// Runs one verb; `arguments` is the command line after the program's name.
// Never throws.
[[nodiscard]] int run(std::string_view arguments, platform::Machine& machine) noexcept;

}  // namespace setup
