#include "core/defaults_log.h"

#include <functional>
#include <map>
#include <mutex>

#include "common/text.h"
#include "platform/event_log.h"
#include "platform/service.h"
#include "platform/system.h"

namespace core {
namespace {

// Per candidate path, what was last noted: the reason and a digest of the
// content. Touched only in service mode, and by every connection thread.
std::mutex noted_mutex;
std::map<std::string, std::string, std::less<>>& noted() {
  static std::map<std::string, std::string, std::less<>> by_path;
  return by_path;
}

}  // namespace

void note_passed_over(const std::string& path, std::string_view reason,
                      std::string_view content) noexcept {
  if (!platform::service_mode()) return;
  try {
    std::string signature(reason);
    signature += '\n';
    signature += std::to_string(std::hash<std::string_view>{}(content));
    {
      const std::lock_guard<std::mutex> lock(noted_mutex);
      std::string& last = noted()[path];
      if (last == signature) return;
      last = std::move(signature);
    }
    const std::string shown_path = common::log_escaped(path);
    const std::string why = common::log_escaped(reason, common::Blanks::kept);
    platform::log_line("Defaults file " + shown_path + " passed over: " + why);
    platform::report_event(platform::Event::defaults_passed_over, {shown_path, why});
  } catch (...) {
    // The note is a help; the request goes on without it.
  }
}

void note_unreadable(const std::string& path) noexcept {
  // The extra look at the path costs only in service mode.
  if (!platform::service_mode() || !platform::is_regular_file(path)) return;
  note_passed_over(path, "cannot be read", {});
}

void note_usable(const std::string& path) noexcept {
  if (!platform::service_mode()) return;
  try {
    const std::lock_guard<std::mutex> lock(noted_mutex);
    const auto found = noted().find(path);
    if (found != noted().end()) noted().erase(found);
  } catch (...) {
  }
}

}  // namespace core
