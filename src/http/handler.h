// The agent's request handler: the request frame, the response writers with
// the CORS header set, the dispatch by the table of routes (route_table.h)
// and the routes' handlers.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "http/agent.h"
#include "http/server_base.h"
#include "http/target.h"

namespace http {

// The installed printers' problem words for Problem flags, in their order.
[[nodiscard]] common::Value spooler_problem_list(unsigned problems);

// A new status record; reads the printer defaults on every call.
[[nodiscard]] common::Value health_payload(const Agent& agent);

// The failure's own text, decoded leniently, for an answer.
[[nodiscard]] common::Text describe(const std::exception& failure);

struct Route;

class Handler : public BaseRequestHandler {
 public:
  // `agent` must outlive the handler.
  Handler(platform::Socket& connection, const Agent& agent)
      : BaseRequestHandler(connection, agent.version), agent_(agent) {}

  // The facility's access and error lines are not wanted.
  void log_message(std::string_view format, int code, std::string_view message) override;
  // Sets the agent's request_timeout and handles one request; swallows every
  // operating-system error on the client connection.
  void handle() override;

  void _cors_headers();
  // A whole text response; no Content-Length: the close ends the body.
  void _send(int code, common::TextView body, std::string_view content_type = "text/plain");
  void _send_json(int code, const common::Value& payload);

  // Every path: the preflight.
  void do_OPTIONS() override;
  // The row of ROUTES that takes the method and the target, else not found.
  void do_HEAD() override;
  void do_GET() override;

  // The body bytes delimited by Content-Length, at most MAX_BODY_BYTES.
  // Throws common::ValueError for an unreadable length and
  // platform::OsError when reading fails.
  ReceivedBytes _read_body();
  // The body as JSON; an empty body is an empty object.
  common::Value _parse_payload();
  void do_POST() override;

  // How a route writes a refusal or an error: text, JSON, or, for HEAD, no
  // body.
  enum class Form { text, json, head };
  // Answers 403 and gives false when the policy refuses the request, in
  // this order: a foreign Host while a policy exists or is required; an
  // unusable policy; an Origin that is not allowed, or two Origin headers,
  // under an origins policy. The policy is read only when it can affect the
  // request (a foreign Host, an Origin header, a route that reaches a
  // printer), at most once: the reading stays for the printer check, so
  // that one request decides on one reading however the file changes.
  bool _admit(Form form, bool reaches_printer);
  void _refuse(Form form, std::string_view text);

  // The routes' handlers, one per row of ROUTES, each run once the request
  // is admitted; the row is the one that took the request.
  void _route_health(const Route& route);
  void _route_printers(const Route& route);
  void _route_probe(const Route& route);
  void _route_status(const Route& route);
  void _route_print(const Route& route);
  void _route_printers_print(const Route& route);
  void _route_printers_status(const Route& route);
  void _route_print_confirm(const Route& route);
  void _route_printers_print_confirm(const Route& route);

 private:
  // The admission and the row's handler, or the answer of a target that no
  // row of the method takes. `method` is one of route_table.h's bits.
  void _dispatch(unsigned method);
  void _not_found();
  [[nodiscard]] bool _head() const;
  // A network printer's POST: the defaults, the body and the target; nullopt
  // once an unreadable body is answered.
  struct NetworkRequest {
    common::Value request;
    PrinterTarget target;
  };
  std::optional<NetworkRequest> _network_request(Form form = Form::text);

  // The steps of a POST after the admission. _print_request answers an
  // unreadable body itself and then gives nullopt; every later step ends
  // with the request's one answer.
  std::optional<common::Value> _print_request(Form form = Form::text);
  // /probe and /status: the link's result as JSON, 200 when its ok is true.
  using ProbeLink = decltype(Agent::probe);
  void _probe(std::string_view route, const PrinterTarget& target, ProbeLink ask);
  void _print(std::string_view route, const PrinterTarget& target, const common::Value& request);
  void _send_job(std::string_view route, const PrinterTarget& target, const common::Text& zpl);
  // The confirmed prints (routes_confirm.cpp), once the body is read and,
  // for an installed printer, the name and the policy checked.
  void _confirm(std::string_view route, const PrinterTarget& target,
                const common::Value& request);
  void _confirm_installed(const common::Text& name, const common::Value& request);
  [[nodiscard]] common::Value _follow_job(const common::Text& name, std::uint64_t job,
                                          std::chrono::milliseconds timeout);
  void _refuse_printer(const PrinterTarget& target, Form form);
  [[nodiscard]] printer::AddressFilter _allowed_printers() const;
  // The request's one reading of the policy.
  const common::LoadedPolicy& _policy();
  // The first Host header that names something else than this agent.
  [[nodiscard]] std::optional<std::string_view> _foreign_host() const;
  [[nodiscard]] bool _origin_refused(std::string_view origin) const;
  void _note_job(std::string_view route, const PrinterTarget& target,
                 const printer::Reached& reached, const common::Text* zpl, int status,
                 common::TextView text) const;

  // The installed printers' routes (routes_spooler.cpp). GET and HEAD
  // /printers: the list that the policy allows, or no spooler.
  void _list_printers(bool head);
  // POST /printers/print and /printers/status, once admitted: the body,
  // the name's checks, the policy, the spooler, the answer.
  enum class Installed { status, print, confirm };
  void _installed(Installed what);
  // The name's answer when the policy does not allow it.
  void _refuse_installed(const common::Text& name, Installed what);
  void _print_installed(const common::Text& name, const common::Value& request);
  // One job to the spooler as /printers/print queues it: the job's number
  // (0: none was made), the answer's status and text (200 "sent" or the
  // failure's), and why no job was made.
  struct Queued {
    std::uint64_t job = 0;
    int status = 200;
    common::Text text;
    std::string why_none;
  };
  Queued _queue_job(const common::Text& name, const common::Text& zpl);
  // The job line of a queued job, or the note of one that was not.
  void _note_queued(std::string_view route, const common::Text& name, const common::Text& zpl,
                    const Queued& queued, common::TextView text) const;
  void _installed_status(const common::Text& name);
  void _note_installed(std::string_view route, const common::Text& name, const common::Text* zpl,
                       std::uint64_t job, int status, common::TextView text) const;
  // A HEAD answer: the headers that GET would send with `json`, no body.
  void _send_head(int code, const std::string& json);
  // The spooler's time limit: the printer link's connect and send limits.
  [[nodiscard]] std::chrono::milliseconds _spooler_limit() const;

  const Agent& agent_;
  common::LoadedPolicy policy_;
  bool policy_read_ = false;
  unsigned method_ = 0;  // the request's, once dispatched
};

}  // namespace http
