// The administrator's policy file, zpl_agent_policy.json in the machine-wide
// folder only (never beside the executable: a policy must come from where
// only administrators write), read afresh at every call, and the service
// log's notes of what it turned down.
#pragma once

#include <string>
#include <string_view>

#include "common/policy.h"
#include "http/agent.h"

namespace core {

// %ProgramData%\Halvora\PrintAgent\zpl_agent_policy.json. Never fails.
[[nodiscard]] std::string policy_path();

// The file's policy: absent when nothing is at the path (one failed open,
// nothing else) and `required` is false; unusable when nothing is there
// but a policy is `required`, or something is there that cannot be read,
// holds more than common::MAX_POLICY_BYTES (no more is read), could have
// been written by someone other than the administrators
// (platform::Writers::administrators) or is no valid policy (why goes to
// the service log). Never fails.
[[nodiscard]] common::LoadedPolicy read_policy_file(bool required) noexcept;

// read_policy_file as the agent's settings say (REQUIRE_POLICY).
[[nodiscard]] common::LoadedPolicy load_policy() noexcept;

// The note's line for `what` and the page's `value`: the value cut at 200
// bytes and written with common::log_escaped.
[[nodiscard]] std::string refusal_line(http::Refusal what, std::string_view value);

// Notes a refused origin, printer or Host, or a printer not reached, as
// refusal_line writes it, in the service log (nothing outside
// service mode). At most one line per distinct value per NOTE_INTERVAL, so
// that a page retrying in a loop cannot fill the log.
void note_refusal(http::Refusal what, std::string_view value) noexcept;

}  // namespace core
