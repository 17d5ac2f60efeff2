// The fixed texts of the routes' answers, written once: the routes, the
// admission and the job record all take them from here.
#pragma once

#include <string>
#include <string_view>

#include "common/product.h"

namespace http::texts {

inline constexpr std::string_view NOT_FOUND = "not found";
inline constexpr std::string_view INVALID_JSON = "invalid json: ";
// The defaults file's name is part of the text, so it is composed from the
// product's own name for it.
inline const std::string MISSING_IP =
    "missing ip (set in Halvora or " + std::string(common::CONFIG_NAME) + ")";
inline constexpr std::string_view INVALID_PORT = "invalid port";
inline constexpr std::string_view MISSING_ZPL = "missing zpl";
inline constexpr std::string_view SENT = "sent";
inline constexpr std::string_view PRINTER_TIMEOUT = "socket timeout connecting to printer";
inline constexpr std::string_view PRINTER_REFUSED = "connection refused (check printer IP/port)";
inline constexpr std::string_view SEND_ERROR = "error: ";
inline constexpr std::string_view ORIGIN_NOT_ALLOWED = "origin not allowed";
inline constexpr std::string_view PRINTER_NOT_ALLOWED = "printer not allowed";
inline constexpr std::string_view POLICY_UNREADABLE = "policy unreadable";
inline constexpr std::string_view HOST_NOT_ALLOWED = "host not allowed";

inline constexpr std::string_view PRINT_ROUTE = "/print";
inline constexpr std::string_view PROBE_ROUTE = "/probe";
inline constexpr std::string_view STATUS_ROUTE = "/status";

}  // namespace http::texts
