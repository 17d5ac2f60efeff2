// The agent's request handler: the request frame, the response writers with
// the CORS header set, the status routes and the print and probe routes.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "http/agent.h"
#include "http/server_base.h"

namespace http {

// A new status record; reads the printer defaults on every call.
[[nodiscard]] common::Value health_payload(const Agent& agent);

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

  void do_OPTIONS() override;
  void do_HEAD() override;
  void do_GET() override;

  // The body bytes delimited by Content-Length, at most MAX_BODY_BYTES.
  // Throws common::ValueError for an unreadable length and
  // platform::OsError when reading fails.
  ReceivedBytes _read_body();
  // The body as JSON; an empty body is an empty object.
  common::Value _parse_payload();
  void do_POST() override;

 private:
  const Agent& agent_;
};

}  // namespace http
