// The configuration steps that both installers run, and their undoing:
// the data folder and its permissions, the defaults file, the policy file,
// the service's environment and the browser policies.
//
// What a configuration changed is noted in the registry before each change
// (UNDO_KEY, and PENDING_KEY for the browser policy entries), so that
// roll_back can undo it even after this process has ended; commit turns the
// pending entries into the record of what was written (WRITTEN_KEY, as the
// setup .exe kept it from its first version) and forgets the rest.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/agent_settings.h"
#include "common/product.h"
#include "platform/setup/machine.h"
#include "setup/params.h"

namespace setup {

inline const std::string VENDOR_KEY = "Software\\" + std::string(common::VENDOR_FOLDER);
inline const std::string STATE_KEY = VENDOR_KEY + "\\" + std::string(common::PRODUCT_FOLDER);
inline const std::string WRITTEN_KEY = STATE_KEY + "\\WrittenPolicies";
inline const std::string PENDING_KEY = STATE_KEY + "\\PendingPolicies";
inline const std::string UNDO_KEY = STATE_KEY + "\\Undo";
inline const std::string SERVICE_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\" + std::string(common::SERVICE_NAME);

// The agent's settings that the service's environment carries.
inline constexpr std::string_view PORT_VARIABLE = common::LISTEN_PORT.variable;
inline constexpr std::string_view REQUIRE_VARIABLE = common::REQUIRE_POLICY.variable;

// A step that cannot be done; what() says which and why.
class StepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every line goes to standard output, to the log file when one is given,
// and to standard error as well when `to_stderr` (the MSI's log).
class Log {
 public:
  Log(platform::Machine& machine, std::optional<std::string> file, bool to_stderr)
      : machine_(machine), file_(std::move(file)), to_stderr_(to_stderr) {}
  // A text of several lines ("\r\n" or "\n" between them) gives several.
  void line(std::string_view text);

 private:
  platform::Machine& machine_;
  std::optional<std::string> file_;
  bool to_stderr_;
};

// %ProgramData%\Halvora\PrintAgent (C:\ProgramData when the variable is
// missing or empty), the agent's own machine-wide folder, and its files.
struct DataPaths {
  std::string parent;  // ...\Halvora
  std::string folder;
  std::string config;
  std::string policy;
  std::string log;
  std::string old_log;
};
[[nodiscard]] DataPaths data_paths(platform::Machine& machine);

// Applies every step that `params` asks for; the service's environment
// gets ZPL_REQUIRE_POLICY=1 whenever a policy is written or required, or an
// earlier configuration required one. Throws StepError or
// platform::OsError at the first failure, leaving what was done to roll_back.
// A configuration that was neither rolled back nor committed is committed
// first: its changes stand and stay removable.
void configure(const Params& params, platform::Machine& machine, Log& log);

// Undoes what the last configure changed, as far as it can; false when
// some of it could not be undone (each failure is logged).
[[nodiscard]] bool roll_back(platform::Machine& machine, Log& log);

// Keeps what the last configure did: its browser policy entries join the
// record, and the copies kept for undoing go.
void commit(platform::Machine& machine, Log& log);

// The uninstallation's part: ZPL_REQUIRE_POLICY out of the service's
// environment (while the service is still there), the browser policy
// entries of the record that still hold what was written, the record
// itself, and with `purge` the defaults file, the policy file and the log.
void remove(bool purge, platform::Machine& machine, Log& log);

}  // namespace setup
