// The product's fixed names: the agent, the configuration program and the
// MSI's custom actions all include this header. Header only, links nothing
// and includes no OS header: the custom actions' DLL holds none of the
// agent's code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// The Windows service that runs the agent; the installers create it by this
// name, the agent registers under it, the custom actions give it its
// failure actions.
inline constexpr std::string_view SERVICE_NAME = "HalvoraPrintAgent";

// The machine-wide folder, <ProgramData>\Halvora\PrintAgent, and the
// configuration program's registry key, Software\Halvora\PrintAgent: one
// vendor and one product name for both.
inline constexpr std::string_view VENDOR_FOLDER = "Halvora";
inline constexpr std::string_view PRODUCT_FOLDER = "PrintAgent";

// Where Windows keeps machine-wide program data when the variable is not
// set (a service started in an unusual environment).
inline constexpr std::string_view PROGRAM_DATA_FALLBACK = "C:\\ProgramData";

// In the machine-wide folder: the printer defaults (also looked for beside
// the executable), the administrator's policy (only ever here), the
// service log and the log it becomes when it is full.
inline constexpr std::string_view CONFIG_NAME = "zpl_agent_config.json";
inline constexpr std::string_view POLICY_NAME = "zpl_agent_policy.json";
inline constexpr std::string_view LOG_NAME = "agent.log";
inline constexpr std::string_view OLD_LOG_NAME = "agent.log.1";

// Where the machine-wide folder starts, from ProgramData's value (nullopt:
// the variable is absent). The two programs read an empty value
// differently, each for its reason:

// The agent: an empty ProgramData counts as set, as every variable the
// agent reads does (an empty ZPL_HOST too), and so names a relative folder.
[[nodiscard]] inline std::string agent_program_data(const std::optional<std::string>& value) {
  return value ? *value : std::string(PROGRAM_DATA_FALLBACK);
}

// The configuration program: an empty ProgramData counts as absent. It
// creates the folder and sets its permissions, which a folder relative to
// wherever the installer happens to run must never get; the setup .exe has
// read it so from its first version.
[[nodiscard]] inline std::string setup_program_data(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : std::string(PROGRAM_DATA_FALLBACK);
}

}  // namespace common
