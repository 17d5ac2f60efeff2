// The table of the agent's environment settings, and the administrators'
// table of the same settings held to it.
#include "common/agent_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/text.h"
#include "common/values.h"

namespace {

// The rows of the table under "## Configuration" in the administrators'
// guide: variable -> its "When absent" column, backticks removed.
std::map<std::string, std::string> documented_settings() {
  std::ifstream file(ZPL_DOCS_DIR "/administrators.md");
  EXPECT_TRUE(file) << "cannot read " ZPL_DOCS_DIR "/administrators.md";
  std::map<std::string, std::string> rows;
  bool in_section = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("## ")) in_section = line == "## Configuration";
    if (!in_section || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      const auto begin = cell.find_first_not_of(' ');
      const auto end = cell.find_last_not_of(' ');
      cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
    }
    const auto unquoted = [](const std::string& cell) {
      return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`'
                 ? cell.substr(1, cell.size() - 2)
                 : cell;
    };
    if (cells.size() == 3) rows[unquoted(cells[0])] = unquoted(cells[2]);
  }
  return rows;
}

TEST(AgentSettings, TheAdministratorsTableNamesEverySettingWithWhatItsAbsenceStandsFor) {
  std::map<std::string, std::string> table;
  for (const common::Setting& setting : common::SETTINGS) {
    table[std::string(setting.variable)] = std::string(setting.absent);
  }
  EXPECT_EQ(documented_settings(), table);
}

TEST(AgentSettings, EachRowIsItsOwnAndWhatAbsenceStandsForReads) {
  std::set<std::string_view> variables;
  for (const common::Setting& setting : common::SETTINGS) {
    SCOPED_TRACE(std::string(setting.variable));
    EXPECT_TRUE(variables.insert(setting.variable).second);
    EXPECT_TRUE(setting.variable.starts_with("ZPL_"));
    EXPECT_FALSE(setting.accepted.empty());
    EXPECT_FALSE(setting.meaning.empty());
    switch (setting.parser) {
      case common::SettingParser::text:
        break;
      case common::SettingParser::integer:
        EXPECT_NO_THROW(
            static_cast<void>(common::read_integer(common::decode_utf8_lenient(setting.absent))));
        break;
      case common::SettingParser::flag:
        EXPECT_TRUE(setting.absent == common::FLAG_ON || setting.absent == common::FLAG_OFF);
        break;
    }
  }
}

}  // namespace
