#include "core/settings.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "common/text.h"
#include "common/values.h"
#include "core/reports.h"
#include "platform/service.h"
#include "platform/system.h"

namespace core {
namespace {

std::string read_host() {
  return platform::get_env("ZPL_HOST").value_or(std::string(DEFAULT_LISTEN_HOST));
}

// A start that cannot read its port ends here, before main: nothing is
// bound and nothing reaches standard output.
common::BigInt read_port() {
  const std::string text = platform::get_env("ZPL_PORT").value_or(std::string(DEFAULT_LISTEN_PORT));
  try {
    return common::read_integer(common::decode_utf8_lenient(text));
  } catch (const std::exception& failure) {
    platform::end_failed_start(
        report_line("cannot read ZPL_PORT '" + printable(text) + "': " + failure.what()), 2);
  }
}

// Only the two spellings count: a value that looks like a yes ("true",
// " 1") must not leave the lock open because it was read as a no.
bool read_require_policy() {
  const std::string name(REQUIRE_POLICY_VARIABLE);
  const std::optional<std::string> value = platform::get_env(name);
  if (!value || *value == POLICY_OPTIONAL) return false;
  if (*value == POLICY_REQUIRED) return true;
  platform::end_failed_start(
      report_line("cannot read " + name + " '" + printable(*value) +
                  "': " + std::string(POLICY_REQUIRED) + " requires the policy file; " +
                  std::string(POLICY_OPTIONAL) + ", or no such variable, does not"),
      2);
}

}  // namespace

const std::string HOST = read_host();
const common::BigInt PORT = read_port();
const bool REQUIRE_POLICY = read_require_policy();

}  // namespace core
