// The fixed texts of the routes' answers, written once: the routes, the
// admission and the job record all take them from here.
#pragma once

#include <string>
#include <string_view>

#include "common/product.h"

namespace http::texts {

inline constexpr std::string_view NOT_FOUND = "not found";
// The preflight's answer: every method of route_table.h, and OPTIONS.
inline constexpr std::string_view ALLOWED_METHODS = "POST, GET, OPTIONS, HEAD";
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

// The installed printers' routes.
inline constexpr std::string_view MISSING_PRINTER = "missing printer";
inline constexpr std::string_view INVALID_PRINTER = "invalid printer";
inline constexpr std::string_view PRINTER_NOT_FOUND = "printer not found";
inline constexpr std::string_view SPOOLER_ERROR = "spooler error: ";
inline constexpr std::string_view NO_SPOOLER = "no spooler";
// After SPOOLER_ERROR when no spooler answers: where the agent looked for
// it (CUPS's socket path) is the log's, not the page's.
inline constexpr std::string_view SPOOLER_UNREACHABLE = "the print spooler cannot be reached";
// The document was handed over and then neither its end nor its
// cancellation confirmed: a page must not read this as "nothing printed".
inline constexpr std::string_view SPOOLER_UNCONFIRMED =
    "spooler did not confirm: the job may still print";
// "queue full: N jobs wait for this printer", N the agent's cap.
inline constexpr std::string_view QUEUE_FULL = "queue full: ";
inline constexpr std::string_view QUEUE_FULL_END = " jobs wait for this printer";
inline constexpr std::string_view NO_SPOOLER_HINT =
    "start the system's print spooler (the Print Spooler service on Windows, CUPS on Linux)";
// The title of every job in the spooler's queue.
inline constexpr std::string_view JOB_TITLE = "Halvora ZPL print agent";
// The queue-state words, in the order in which they are told; a test holds
// the page-side module's list equal to them.
inline constexpr std::string_view PROBLEM_PAUSED = "paused";
inline constexpr std::string_view PROBLEM_OFFLINE = "offline";
inline constexpr std::string_view PROBLEM_PAPER_OUT = "paper-out";
inline constexpr std::string_view PROBLEM_PAPER_JAM = "paper-jam";
inline constexpr std::string_view PROBLEM_DOOR_OPEN = "door-open";
inline constexpr std::string_view PROBLEM_ERROR = "error";

// The routes' paths (route_table.h); "/" is also the health route's.
inline constexpr std::string_view ROOT_ROUTE = "/";
inline constexpr std::string_view HEALTH_ROUTE = "/health";
inline constexpr std::string_view PRINT_ROUTE = "/print";
inline constexpr std::string_view PROBE_ROUTE = "/probe";
inline constexpr std::string_view STATUS_ROUTE = "/status";
inline constexpr std::string_view PRINTERS_ROUTE = "/printers";
inline constexpr std::string_view PRINTERS_PRINT_ROUTE = "/printers/print";
inline constexpr std::string_view PRINTERS_STATUS_ROUTE = "/printers/status";
inline constexpr std::string_view PRINT_CONFIRM_ROUTE = "/print/confirm";
inline constexpr std::string_view PRINTERS_PRINT_CONFIRM_ROUTE = "/printers/print/confirm";
// The confirmed prints' own refusals.
inline constexpr std::string_view INVALID_LABELS = "invalid labels";
inline constexpr std::string_view INVALID_TIMEOUT = "invalid timeout";

}  // namespace http::texts
