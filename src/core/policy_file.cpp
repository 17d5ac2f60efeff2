#include "core/policy_file.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/agent_settings.h"
#include "common/product.h"
#include "common/text.h"
#include "core/settings.h"
#include "platform/machine_folder.h"
#include "platform/service.h"
#include "platform/system.h"

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration NOTE_INTERVAL = std::chrono::minutes(10);
// Values a page chose are remembered up to this many at a time; beyond it a
// new value goes unnoted until older ones expire, which bounds both the
// memory and the log's growth whatever a page sends.
constexpr std::size_t MAX_REMEMBERED = 1024;
// A value is the page's text: only this much of it reaches the log.
constexpr std::size_t MAX_NOTED_BYTES = 200;
// Nothing at the path (a file deleted to be written anew, a dangling link,
// a folder moved away) while ZPL_REQUIRE_POLICY requires a policy.
const std::string MISSING_BUT_REQUIRED =
    "missing, and " + std::string(common::REQUIRE_POLICY.variable) + " requires it";

std::mutex noted_mutex;
std::map<std::string, Clock::time_point, std::less<>>& noted() {
  static std::map<std::string, Clock::time_point, std::less<>> by_key;
  return by_key;
}

// True when `key` was not noted within the interval; remembers it as noted.
bool due(const std::string& key) {
  const Clock::time_point now = Clock::now();
  const std::lock_guard<std::mutex> lock(noted_mutex);
  auto& remembered = noted();
  if (const auto found = remembered.find(key); found != remembered.end()) {
    if (now - found->second < NOTE_INTERVAL) return false;
    found->second = now;
    return true;
  }
  if (remembered.size() >= MAX_REMEMBERED) {
    std::erase_if(remembered,
                  [&](const auto& entry) { return now - entry.second >= NOTE_INTERVAL; });
    if (remembered.size() >= MAX_REMEMBERED) return false;
  }
  remembered.emplace(key, now);
  return true;
}

// A page's value (or whatever the policy file holds) as the log shows it.
std::string shown_in_note(std::string_view value, common::Blanks blanks = common::Blanks::escaped) {
  return common::log_escaped_cut(value, MAX_NOTED_BYTES, blanks);
}

void note(const std::string& key, const std::string& line) noexcept {
  if (!platform::service_mode()) return;
  try {
    if (due(key)) platform::log_line(line);
  } catch (...) {
    // The note is a help; the request goes on without it.
  }
}

common::LoadedPolicy unusable(const std::string& path, std::string_view reason) noexcept {
  try {
    note("unusable\n" + path + "\n" + std::string(reason),
         "Policy file " + common::log_escaped(path) +
             " cannot be used, so requests it governs are refused: " +
             shown_in_note(reason, common::Blanks::kept));
  } catch (...) {
  }
  return {common::LoadedPolicy::Status::unusable, {}};
}

}  // namespace

std::string policy_path() {
  return platform::join_path(platform::machine_folder(), common::POLICY_NAME);
}

common::LoadedPolicy read_policy_file(bool required) noexcept {
  std::string path;
  try {
    path = policy_path();
    platform::FileContent file = platform::read_file_if_present(path, common::MAX_POLICY_BYTES,
                                                                platform::Writers::administrators);
    switch (file.status) {
      case platform::FileContent::Status::absent:
        if (required) return unusable(path, MISSING_BUT_REQUIRED);
        return {};
      case platform::FileContent::Status::too_large:
        return unusable(path, "larger than " + std::to_string(common::MAX_POLICY_BYTES) + " bytes");
      case platform::FileContent::Status::unreadable:
        return unusable(path, "cannot be read");
      case platform::FileContent::Status::unprotected:
        // A file that someone else could have written is no administrator's
        // word, however well it reads.
        return unusable(path, "not only the administrators can change it: " + file.why);
      case platform::FileContent::Status::read:
        break;
    }
    return {common::LoadedPolicy::Status::usable, common::read_policy(file.bytes)};
  } catch (const common::PolicyError& failure) {
    return unusable(path, failure.what());
  } catch (...) {
    // Out of memory, say: a policy that was not read allows nothing.
    return unusable(path, "cannot be read");
  }
}

common::LoadedPolicy load_policy() noexcept { return read_policy_file(REQUIRE_POLICY); }

std::string refusal_line(http::Refusal what, std::string_view value) {
  const std::string shown = shown_in_note(value);
  if (what == http::Refusal::unreached) {
    return "Printer " + shown + " not reached: no address was tried, so no job line";
  }
  if (what == http::Refusal::not_queued) {
    const std::size_t end = value.find('\0');
    const std::string_view why = end == std::string_view::npos ? "" : value.substr(end + 1);
    return "Printer " + shown_in_note(value.substr(0, end)) + " (" +
           shown_in_note(why, common::Blanks::kept) +
           ") not reached: the spooler made no job, so no job line";
  }
  const std::string_view kind = what == http::Refusal::origin    ? "origin"
                                : what == http::Refusal::printer ? "printer"
                                                                 : "host";
  return "Policy: " + std::string(kind) + " " + shown + " not allowed, request refused";
}

void note_refusal(http::Refusal what, std::string_view value) noexcept {
  if (!platform::service_mode()) return;
  try {
    // One note per kind and value: the key is the value as shown.
    note(std::to_string(static_cast<int>(what)) + "\n" + shown_in_note(value),
         refusal_line(what, value));
  } catch (...) {
  }
}

}  // namespace core
