// Every other list of the agent's routes held to its table of routes
// (http/route_table.h): the test kit's, the page-side module's calls, the
// docs' table and ARCHITECTURE's mentions, and no route's path written
// anywhere in src/ but texts.h. A route added to the table, or to one of
// these alone, fails here with the file to change. (The fuzz model holds its
// own list to the table before its first input.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "http/route_table.h"

namespace {

using http::Route;
namespace method = http::method;

using Pairs = std::set<std::pair<std::string, std::string>>;  // method, path

std::string read(const std::string& relative) {
  std::ifstream file(std::string(ZPL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(file) << "cannot read " << relative;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

constexpr std::pair<unsigned, std::string_view> METHOD_NAMES[] = {
    {method::GET, "GET"}, {method::HEAD, "HEAD"}, {method::POST, "POST"}};

Pairs table(unsigned methods = method::GET | method::HEAD | method::POST) {
  Pairs pairs;
  for (const Route& route : http::ROUTES) {
    for (const auto& [bit, name] : METHOD_NAMES) {
      if ((route.methods & bit & methods) != 0) pairs.emplace(name, route.path);
    }
  }
  return pairs;
}

std::set<std::string> paths(const Pairs& pairs) {
  std::set<std::string> out;
  for (const auto& pair : pairs) out.insert(pair.second);
  return out;
}

// The quoted strings of `const NAME = [ ... ];` in a script.
std::set<std::string> script_list(const std::string& text, const std::string& name) {
  const std::size_t start = text.find("const " + name + " = [");
  EXPECT_NE(start, std::string::npos) << "no list " << name;
  if (start == std::string::npos) return {};
  const std::string list = text.substr(start, text.find("];", start) - start);
  std::set<std::string> out;
  static const std::regex QUOTED("\"([^\"]*)\"");
  for (std::sregex_iterator it(list.begin(), list.end(), QUOTED), end; it != end; ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

TEST(RouteLists, TheTestKitAnswersTheTablesRoutesWithTheirMethods) {
  const std::string kit = read("web/testing.js");
  const std::set<std::string> get = script_list(kit, "GET_ROUTES");
  std::set<std::string> all = script_list(kit, "ROUTES");
  all.insert(std::string(http::texts::ROOT_ROUTE));  // the kit reads "/" as "/health"
  EXPECT_EQ(all, paths(table())) << "the routes of web/testing.js (ROUTES)";
  EXPECT_EQ(get, paths(table(method::GET))) << "the GET routes of web/testing.js (GET_ROUTES)";
  EXPECT_EQ(get, paths(table(method::HEAD))) << "web/testing.js answers HEAD as GET";
  std::set<std::string> post;
  for (const std::string& path : all) {
    if (!get.contains(path)) post.insert(path);
  }
  EXPECT_EQ(post, paths(table(method::POST)))
      << "web/testing.js takes every route but GET_ROUTES by POST";
}

// The paths of the table that the module has no call for, each with why.
const std::set<std::string> NOT_CALLED_BY_THE_MODULE = {
    std::string(http::texts::ROOT_ROUTE),  // the module asks /health itself
};

TEST(RouteLists, EveryCallOfTheModuleIsARouteAndEveryRouteIsCalledOrSaidNotToBe) {
  const std::string module = read("web/zpl-agent.js");
  Pairs calls;
  static const std::regex CALL(R"re(#call\("([A-Z]+)", "(/[^"]*)")re");
  for (std::sregex_iterator it(module.begin(), module.end(), CALL), end; it != end; ++it) {
    calls.emplace((*it)[1], (*it)[2]);
  }
  // #post(...) calls #call("POST", ...): every path quoted in its first
  // argument is a POST.
  static const std::regex POST(R"re(#post\(([^,]*),)re");
  static const std::regex QUOTED(R"re("(/[^"]*)")re");
  for (std::sregex_iterator it(module.begin(), module.end(), POST), end; it != end; ++it) {
    const std::string argument = (*it)[1];
    for (std::sregex_iterator q(argument.begin(), argument.end(), QUOTED); q != end; ++q) {
      calls.emplace("POST", (*q)[1]);
    }
  }
  ASSERT_FALSE(calls.empty()) << "no calls found in web/zpl-agent.js";
  const Pairs agent = table();
  for (const auto& call : calls) {
    EXPECT_TRUE(agent.contains(call))
        << "web/zpl-agent.js calls " << call.first << " " << call.second
        << ", which is no route of src/http/route_table.h";
  }
  for (const std::string& path : paths(agent)) {
    EXPECT_NE(paths(calls).contains(path), NOT_CALLED_BY_THE_MODULE.contains(path))
        << path << ": a route of src/http/route_table.h is either called by web/zpl-agent.js or "
        << "in NOT_CALLED_BY_THE_MODULE of tests/http/route_lists_test.cpp, not both";
  }
}

// The rows of the table under "## HTTP interface" in docs/web-developers.md:
// path -> methods and the form of a refusal.
TEST(RouteLists, TheDocsTableIsTheTable) {
  std::map<std::string, std::pair<std::string, std::string>> documented;
  std::istringstream docs(read("docs/web-developers.md"));
  bool in_section = false;
  static const std::regex ROW(R"re(^\| `(/[^`]*)` \| ([^|]*) \| [^|]* \| (text|JSON) \|$)re");
  for (std::string line; std::getline(docs, line);) {
    if (line.starts_with("## ")) in_section = line == "## HTTP interface";
    std::smatch row;
    if (in_section && std::regex_match(line, row, ROW)) {
      EXPECT_TRUE(documented.emplace(row[1], std::pair(row[2].str(), row[3].str())).second)
          << row[1] << " twice";
    }
  }
  std::map<std::string, std::pair<std::string, std::string>> agent;
  for (const Route& route : http::ROUTES) {
    std::string methods;
    for (const auto& [bit, name] : METHOD_NAMES) {
      if ((route.methods & bit) == 0) continue;
      if (!methods.empty()) methods += ", ";
      methods.append("`").append(name).append("`");
    }
    agent[std::string(route.path)] = {methods,
                                      route.form == http::Handler::Form::json ? "JSON" : "text"};
  }
  EXPECT_EQ(documented, agent)
      << "the table of routes under \"## HTTP interface\" in docs/web-developers.md";
}

TEST(RouteLists, EveryRouteThatArchitectureNamesIsOne) {
  const std::string text = read("docs/ARCHITECTURE.md");
  static const std::regex NAMED(R"re(`(GET|HEAD|POST) (/[^` ]*)`)re");
  const Pairs agent = table();
  std::size_t named = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), NAMED), end; it != end; ++it, ++named) {
    EXPECT_TRUE(agent.contains({(*it)[1], (*it)[2]}))
        << "docs/ARCHITECTURE.md names " << (*it)[1] << " " << (*it)[2]
        << ", which is no route of src/http/route_table.h";
  }
  EXPECT_GT(named, 0U);
  EXPECT_NE(text.find("http/route_table.h"), std::string::npos)
      << "docs/ARCHITECTURE.md does not name the table of routes";
}

// A route's path is written once, in texts.h: any other quoted copy in src/
// would be a second place to change.
TEST(RouteLists, NoPathOfARouteIsWrittenInSrcButInTexts) {
  const std::filesystem::path src = std::filesystem::path(ZPL_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(entry.path(), ZPL_SOURCE_DIR).string();
    if (relative == "src/http/texts.h") continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
    const std::string text = read(relative);
    for (const Route& route : http::ROUTES) {
      if (route.path == http::texts::ROOT_ROUTE) continue;  // "/" is every path's start
      EXPECT_EQ(text.find("\"" + std::string(route.path) + "\""), std::string::npos)
          << relative << " writes \"" << route.path << "\"; take it from http/texts.h";
    }
  }
}

}  // namespace
