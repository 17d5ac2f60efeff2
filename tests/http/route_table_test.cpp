// The table of routes: how a target is read as each row's path, which row
// takes a request, and what every row must hold.
#include "http/route_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

using http::find_route;
using http::Query;
using http::Route;
namespace method = http::method;

// A trailing run of slashes is dropped. With Query::kept, the trim applies to the end of the whole
// target, so "/print/?x=1/" keeps its slash before '?'. With Query::cut, everything from '?' goes
// first. Case and percent escapes are left as written, and a path trimmed to nothing becomes "/",
// as "?" does.
TEST(RouteTable, ATargetIsReadAsAPathByTheRowsQueryRule) {
  struct Case {
    std::string_view target;
    Query query;
    std::string_view path;
  };
  static constexpr Case CASES[] = {
      {"/print", Query::kept, "/print"},
      {"/print/", Query::kept, "/print"},
      {"/print//", Query::kept, "/print"},
      {"/print?x=1", Query::kept, "/print?x=1"},
      {"/print/?x=1/", Query::kept, "/print/?x=1"},
      {"/print?x=1", Query::cut, "/print"},
      {"/health/?x=1", Query::cut, "/health"},
      {"/PRINT", Query::kept, "/PRINT"},
      {"/pr%69nt", Query::cut, "/pr%69nt"},
      {"/", Query::kept, "/"},
      {"/", Query::cut, "/"},
      {"/?x", Query::cut, "/"},
      {"/?x", Query::kept, "/?x"},
      {"?", Query::cut, "/"},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(http::route_path(c.target, c.query), c.path)
        << c.target << (c.query == Query::cut ? " (query cut)" : " (query kept)");
  }
}

// Today's routes, each answered as it always was: GET and HEAD cut the
// query, POST keeps it; a method takes only its own rows.
TEST(RouteTable, EachRequestFindsItsRowOrNone) {
  struct Case {
    unsigned method;
    std::string_view target;
    std::string_view path;  // "" for no row
  };
  // POST keeps the query, so "/print?x=1" reads as a path that no row has. GET and HEAD cut it, so
  // "/health///?a=b" finds "/health".
  static constexpr Case CASES[] = {
      {method::GET, "/", "/"},
      {method::HEAD, "/?x=1", "/"},
      {method::GET, "/health", "/health"},
      {method::GET, "/health///?a=b", "/health"},
      {method::HEAD, "/health", "/health"},
      {method::GET, "/printers?all", "/printers"},
      {method::HEAD, "/printers/", "/printers"},
      {method::POST, "/print", "/print"},
      {method::POST, "/print/", "/print"},
      {method::POST, "/probe", "/probe"},
      {method::POST, "/status//", "/status"},
      {method::POST, "/printers/print", "/printers/print"},
      {method::POST, "/printers/status", "/printers/status"},
      {method::POST, "/print/confirm", "/print/confirm"},
      {method::POST, "/print/confirm/", "/print/confirm"},
      {method::POST, "/printers/print/confirm", "/printers/print/confirm"},
      {method::POST, "/print/confirm?x", ""},
      {method::GET, "/print/confirm", ""},
      {method::POST, "/print/Confirm", ""},
      {method::POST, "/print?x=1", ""},
      {method::POST, "/printers/status?", ""},
      {method::POST, "/PRINT", ""},
      {method::POST, "/", ""},
      {method::POST, "/health", ""},
      {method::POST, "/printers", ""},
      {method::GET, "/print", ""},
      {method::GET, "/status", ""},
      {method::HEAD, "/printers/print", ""},
      {method::GET, "/Health", ""},
      {method::GET, "/health/x", ""},
      {method::GET, "/healthz", ""},
  };
  for (const Case& c : CASES) {
    // find_route returns a pointer into ROUTES or nullptr. Here nullptr becomes an empty view,
    // which matches the "" rows.
    const Route* route = find_route(c.method, c.target);
    EXPECT_EQ(route == nullptr ? std::string_view() : route->path, c.path)
        << c.method << " " << c.target;
  }
}

TEST(RouteTable, EveryRowIsItsOwnAndEveryMethodIsOneThePreflightAllows) {
  static constexpr std::pair<unsigned, std::string_view> NAMES[] = {
      {method::GET, "GET"}, {method::HEAD, "HEAD"}, {method::POST, "POST"}};
  const std::string_view allowed = http::texts::ALLOWED_METHODS;
  std::set<std::pair<unsigned, std::string_view>> seen;
  for (const Route& route : http::ROUTES) {
    SCOPED_TRACE(std::string(route.path));
    EXPECT_NE(route.methods, 0U);
    EXPECT_NE(route.run, nullptr);
    EXPECT_TRUE(route.path.starts_with('/'));
    // A path the reading could never give would never be found.
    EXPECT_EQ(http::route_path(route.path, route.query), route.path);
    EXPECT_NE(route.form, http::Handler::Form::head);
    unsigned named = 0;
    for (const auto& [bit, name] : NAMES) {
      if ((route.methods & bit) == 0) continue;
      named |= bit;
      // Each method and path pair may appear in one row only, so find_route has a single row to
      // return.
      EXPECT_TRUE(seen.emplace(bit, route.path).second) << name << " twice";
      EXPECT_NE(allowed.find(name), std::string_view::npos) << name;
      // Looking up the row's own path with each of its methods must return this very row, not an
      // equal one.
      EXPECT_EQ(find_route(bit, route.path), &route) << name;
    }
    // named collects only the GET, HEAD and POST bits, so any other bit set in methods makes it
    // differ.
    EXPECT_EQ(named, route.methods) << "a method bit without a name";
  }
}

}  // namespace
