// The agent's routes, one row each: the methods it answers, its path, how
// the request target is read as a path, how its refusals and errors are
// written, what of a printer it reaches, and its handler. do_GET, do_HEAD
// and do_POST find their row here (Handler::_dispatch); a target that no
// row of its method takes is not found. OPTIONS, the preflight, answers
// every path alike and has no row. The fuzz model, the test kit, the
// page-side module and the docs carry the same list; a test holds each of
// them to this one. Adding a route is one row here, its handler (handler.h,
// routes.cpp) and its tests.
#pragma once

#include <array>
#include <string_view>

#include "http/handler.h"
#include "http/texts.h"

namespace http {

// The methods of a row, as bits.
namespace method {
inline constexpr unsigned GET = 1U << 0;
inline constexpr unsigned HEAD = 1U << 1;
inline constexpr unsigned POST = 1U << 2;
}  // namespace method

// Whether a query ("?" and what follows) is cut off the target before it is
// compared, or stays part of the path, so that /print?x=1 is not /print.
enum class Query { cut, kept };

// What of a printer a request of the row reaches, beyond its Host and
// Origin: none; a network printer, judged by the policy's printers and
// recorded in the service log by address; an installed printer, judged by
// the policy's printer names and recorded by name.
enum class Reach { none, network, installed };

struct Route {
  unsigned methods;
  std::string_view path;  // compared exactly, letter case and escapes as sent
  Query query;
  Handler::Form form;  // of a refusal or error: text or json (HEAD: never a body)
  Reach reach;
  void (Handler::*run)(const Route& route);
};

// The path that a row compares with its own: the target (whose leading run
// of "/" the frame has made one), its query cut off when the row says so,
// every trailing "/" removed; nothing left is "/".
[[nodiscard]] constexpr std::string_view route_path(std::string_view target, Query query) {
  if (query == Query::cut) target = target.substr(0, target.find('?'));
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  return target.empty() ? texts::ROOT_ROUTE : target;
}

inline constexpr std::array ROUTES{
    Route{method::GET | method::HEAD, texts::ROOT_ROUTE, Query::cut, Handler::Form::text,
          Reach::none, &Handler::_route_health},
    Route{method::GET | method::HEAD, texts::HEALTH_ROUTE, Query::cut, Handler::Form::text,
          Reach::none, &Handler::_route_health},
    Route{method::POST, texts::PROBE_ROUTE, Query::kept, Handler::Form::json, Reach::network,
          &Handler::_route_probe},
    Route{method::POST, texts::STATUS_ROUTE, Query::kept, Handler::Form::json, Reach::network,
          &Handler::_route_status},
    Route{method::POST, texts::PRINT_ROUTE, Query::kept, Handler::Form::text, Reach::network,
          &Handler::_route_print},
    Route{method::GET | method::HEAD, texts::PRINTERS_ROUTE, Query::cut, Handler::Form::json,
          Reach::installed, &Handler::_route_printers},
    Route{method::POST, texts::PRINTERS_PRINT_ROUTE, Query::kept, Handler::Form::text,
          Reach::installed, &Handler::_route_printers_print},
    Route{method::POST, texts::PRINTERS_STATUS_ROUTE, Query::kept, Handler::Form::json,
          Reach::installed, &Handler::_route_printers_status},
    Route{method::POST, texts::PRINT_CONFIRM_ROUTE, Query::kept, Handler::Form::json,
          Reach::network, &Handler::_route_print_confirm},
    Route{method::POST, texts::PRINTERS_PRINT_CONFIRM_ROUTE, Query::kept, Handler::Form::json,
          Reach::installed, &Handler::_route_printers_print_confirm},
};

// The row of `method` that takes `target`; nullptr when none does.
[[nodiscard]] constexpr const Route* find_route(unsigned method, std::string_view target) {
  for (const Route& route : ROUTES) {
    if ((route.methods & method) != 0 && route_path(target, route.query) == route.path) {
      return &route;
    }
  }
  return nullptr;
}

}  // namespace http
