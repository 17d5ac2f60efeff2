#include "core/settings.h"

#include <exception>
#include <optional>
#include <string>

#include "common/agent_settings.h"
#include "common/text.h"
#include "common/values.h"
#include "core/reports.h"
#include "platform/service.h"
#include "platform/system.h"

namespace core {
namespace {

using common::Setting;
using common::SettingParser;

// The setting's text: its variable's value, or what absence stands for.
std::string text_of(const Setting& setting) {
  return platform::get_env(std::string(setting.variable)).value_or(std::string(setting.absent));
}

// A start that cannot read a setting ends here, before main: nothing is
// bound and nothing reaches standard output.
[[noreturn]] void refuse(const Setting& setting, const std::string& text, const std::string& why) {
  platform::end_failed_start(report_line("cannot read " + std::string(setting.variable) + " '" +
                                         printable(text) + "': " + why),
                             2);
}

// Each reading takes only the rows of its parser.
template <const Setting& setting>
std::string read_text() {
  static_assert(setting.parser == SettingParser::text);
  return text_of(setting);
}

template <const Setting& setting>
common::BigInt read_integer() {
  const std::string text = text_of(setting);
  try {
    return common::read_integer_setting<setting>(text);
  } catch (const std::exception& failure) {
    refuse(setting, text, failure.what());
  }
}

template <const Setting& setting>
bool read_flag() {
  static_assert(setting.parser == SettingParser::flag);
  const std::string text = text_of(setting);
  if (text == common::FLAG_OFF) return false;
  if (text == common::FLAG_ON) return true;
  refuse(setting, text, std::string(setting.accepted));
}

}  // namespace

const std::string HOST = read_text<common::LISTEN_HOST>();
const common::BigInt PORT = read_integer<common::LISTEN_PORT>();
const bool REQUIRE_POLICY = read_flag<common::REQUIRE_POLICY>();

}  // namespace core
