#include "core/policy_file.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/agent_settings.h"
#include "common/product.h"
#include "common/text.h"
#include "core/events.h"
#include "core/settings.h"
#include "platform/event_log.h"
#include "platform/machine_folder.h"
#include "platform/service.h"
#include "platform/system.h"

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration NOTE_INTERVAL = EVENT_INTERVAL;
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

// True when the line was written (not within the interval of its key).
bool note(const std::string& key, const std::string& line) noexcept {
  if (!platform::service_mode()) return false;
  try {
    if (!due(key)) return false;
    platform::log_line(line);
    return true;
  } catch (...) {
    // The note is a help; the request goes on without it.
    return false;
  }
}

// Whether the last read found the file unusable: the event of its change,
// either way, comes at once, whatever the notes' interval.
std::atomic<bool> policy_failing{false};

common::LoadedPolicy unusable(const std::string& path, std::string_view reason) noexcept {
  try {
    const std::string shown_path = common::log_escaped(path);
    const std::string why = shown_in_note(reason, common::Blanks::kept);
    const bool noted = note("unusable\n" + path + "\n" + std::string(reason),
                            "Policy file " + shown_path +
                                " cannot be used, so requests it governs are refused: " + why);
    const bool became = !policy_failing.exchange(true);
    if (noted || became)
      platform::report_event(platform::Event::policy_unusable, {shown_path, why});
  } catch (...) {
  }
  return {common::LoadedPolicy::Status::unusable, {}};
}

// A read that did not fail after one that did.
void no_longer_failing(const std::string& path, bool present) noexcept {
  if (!policy_failing.load(std::memory_order_relaxed) || !policy_failing.exchange(false)) return;
  try {
    platform::report_event(platform::Event::policy_usable,
                           {common::log_escaped(path),
                            present ? "it is read and applied again"
                                    : "there is none, and none is required, so requests are "
                                      "served as without a policy"});
  } catch (...) {
  }
}

// Each kind of refusal has its event (a new kind without one does not
// compile: the switch names every kind).
platform::Event event_of(http::Refusal what) {
  switch (what) {
    case http::Refusal::origin:
      return platform::Event::origin_refused;
    case http::Refusal::printer:
      return platform::Event::printer_refused;
    case http::Refusal::host:
      return platform::Event::host_refused;
    case http::Refusal::unreached:
      return platform::Event::printer_unreached;
    case http::Refusal::not_queued:
      return platform::Event::printer_not_queued;
  }
  return platform::Event::printer_unreached;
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
        no_longer_failing(path, false);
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
    common::LoadedPolicy policy{common::LoadedPolicy::Status::usable,
                                common::read_policy(file.bytes)};
    no_longer_failing(path, true);
    return policy;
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
    // One note per kind and value: the key is the value as shown. One
    // event per kind and interval, whatever the values.
    note(std::to_string(static_cast<int>(what)) + "\n" + shown_in_note(value),
         refusal_line(what, value));
    const platform::Event event = event_of(what);
    if (event_due(event)) {
      platform::report_event(event, {shown_in_note(value), event_interval_minutes()});
    }
  } catch (...) {
  }
}

}  // namespace core
