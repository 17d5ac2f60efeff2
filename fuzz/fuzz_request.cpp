// The whole request, bytes in and response out: the bytes arrive over one end
// of a socketpair and end there, the real Handler answers on the other end
// on a thread of its own, as on a connection thread, and the agent's printer
// link is the in-process recorder (recording_printer.h), so nothing connects
// anywhere.
//
// The request reader (http/request_reader.h) is driven directly first and
// judged on its own rules: a verdict never changes as more bytes arrive,
// every part it finds is a view into the bytes, and the end of the stream
// decides what a prefix left open. Its parts then feed a model of the
// routes written from their rules, not from the handler's code, against
// which the whole answer is judged: the status, the header set every
// answer of its kind carries, the body (exact where the answer is exact,
// matching Content-Length where one is sent), and the printer calls: a
// POST /print answered 200 handed exactly the job's bytes to the printer
// once, and no request ever hands over more than one job.
// The value rules and the JSON reader that the model borrows are judged by
// fuzz_values and fuzz_json.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "common/values.h"
#include "core/server.h"
#include "http/handler.h"
#include "http/request_reader.h"
#include "http/route_table.h"
#include "platform/socket.h"
#include "recording_printer.h"

namespace {

namespace rec = printer::recording;
using common::Value;

constexpr std::size_t MAX_BODY = 524288;

// ---- the fuzz process ------------------------------------------------------

// An empty ProgramData for the whole run, so that no defaults file of the
// machine is read; removed at exit.
class EmptyProgramData {
 public:
  EmptyProgramData() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zpl_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz_request: mkdtemp");
      std::abort();
    }
    path_ = pattern;
    ::setenv("ProgramData", path_.c_str(), 1);
  }
  ~EmptyProgramData() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  EmptyProgramData(const EmptyProgramData&) = delete;
  EmptyProgramData& operator=(const EmptyProgramData&) = delete;

 private:
  std::string path_;
};

void set_up_once() {
  static EmptyProgramData program_data;
  static const bool sockets = (platform::init_sockets(), true);
  (void)sockets;
}

// The agent's own settings and files, with the recorder as its printer
// link.
const http::Agent& recorded_agent() {
  static const http::Agent agent = rec::with_recorder(core::agent());
  return agent;
}

void send_request(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the handler closed early; the rest is not wanted
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

std::string read_response(int fd) {
  std::string response;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      response.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A reset (unread bytes at the handler's close) ends it as well.
      return response;
    }
  }
}

// ---- the model ---------------------------------------------------------------

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

enum class Kind {
  none,            // no answer at all
  standard_error,  // the facility's page: no CORS headers
  agent,           // the agent's own layout with the CORS header set
};

struct Expected {
  Kind kind = Kind::none;
  int status = 0;
  bool head = false;                // HEAD: no body after a standard error
  std::string content_type;         // agent answers
  std::optional<std::string> body;  // exact body, when the model knows it
  std::optional<std::string> body_prefix;
  bool json_probe = false;                    // a probe result: judged by its own rule
  bool status_route = false;                  // of /status: a status result
  std::optional<std::size_t> content_length;  // HEAD of the health route
  std::optional<rec::Call> call;              // the one printer call due
};

Expected standard_error(int status, bool head = false) {
  Expected e;
  e.kind = Kind::standard_error;
  e.status = status;
  e.head = head;
  return e;
}

Expected agent_answer(int status, std::string content_type, std::string body) {
  Expected e;
  e.kind = Kind::agent;
  e.status = status;
  e.content_type = std::move(content_type);
  e.body = std::move(body);
  return e;
}

const std::string& health_json() {
  static const std::string json = common::write_json(http::health_payload(core::agent()));
  return json;
}

// The model's routes: the methods, the path, and whether a query stays part
// of the path (POST) or is cut off first (GET, HEAD). Held to the agent's
// table (http/route_table.h) before the first input is judged.
struct ModelRoute {
  std::string_view methods;  // "GET HEAD", "POST"
  std::string_view path;
  bool query_kept;
};
constexpr ModelRoute MODEL_ROUTES[] = {
    {"GET HEAD", "/health", false},    {"GET HEAD", "/", false},
    {"GET HEAD", "/printers", false},  {"POST", "/probe", true},
    {"POST", "/status", true},         {"POST", "/print", true},
    {"POST", "/printers/print", true}, {"POST", "/printers/status", true},
    {"POST", "/print/confirm", true},  {"POST", "/printers/print/confirm", true},
};

bool has_method(std::string_view methods, std::string_view method) {
  for (std::size_t start = 0; start < methods.size();) {
    const std::size_t end = std::min(methods.find(' ', start), methods.size());
    if (methods.substr(start, end - start) == method) return true;
    start = end + 1;
  }
  return false;
}

// The path of the model's route that takes the request, "" when none does:
// the query cut off or kept, trailing slashes removed, nothing left is "/".
std::string_view model_route(std::string_view method, std::string_view target) {
  for (const ModelRoute& route : MODEL_ROUTES) {
    if (!has_method(route.methods, method)) continue;
    std::string_view path = route.query_kept ? target : target.substr(0, target.find('?'));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) path = "/";
    if (path == route.path) return route.path;
  }
  return {};
}

[[noreturn]] void unmodelled(std::string_view method, std::string_view path) {
  std::fprintf(stderr, "fuzz_request: the model lists %.*s %.*s but has no answer for it\n",
               static_cast<int>(method.size()), method.data(), static_cast<int>(path.size()),
               path.data());
  std::abort();
}

// The model's routes and the agent's table, row for row in either
// direction: a route added to one only fails here, naming it.
void check_model_routes() {
  static constexpr std::pair<unsigned, std::string_view> NAMES[] = {
      {http::method::GET, "GET"}, {http::method::HEAD, "HEAD"}, {http::method::POST, "POST"}};
  std::set<std::tuple<std::string_view, std::string_view, bool>> agent;
  std::set<std::tuple<std::string_view, std::string_view, bool>> modelled;
  for (const http::Route& route : http::ROUTES) {
    for (const auto& [bit, name] : NAMES) {
      if ((route.methods & bit) != 0) {
        agent.emplace(name, route.path, route.query == http::Query::kept);
      }
    }
  }
  for (const ModelRoute& route : MODEL_ROUTES) {
    for (const auto& [bit, name] : NAMES) {
      if (has_method(route.methods, name)) modelled.emplace(name, route.path, route.query_kept);
    }
  }
  if (agent == modelled) return;
  using Routes = decltype(agent);
  const auto report = [](const Routes& in, const Routes& not_in, const char* in_name,
                         const char* not_in_name) {
    for (const auto& [method, path, kept] : in) {
      if (not_in.contains({method, path, kept})) continue;
      std::fprintf(stderr, "fuzz_request: %.*s %.*s (query %s) is in %s but not in %s\n",
                   static_cast<int>(method.size()), method.data(), static_cast<int>(path.size()),
                   path.data(), kept ? "kept" : "cut", in_name, not_in_name);
    }
  };
  constexpr const char* TABLE = "the agent's table of routes (src/http/route_table.h)";
  constexpr const char* MODEL = "the model's MODEL_ROUTES (fuzz/fuzz_request.cpp)";
  report(agent, modelled, TABLE, MODEL);
  report(modelled, agent, MODEL, TABLE);
  std::abort();
}

// The installed printers' answers with the recorder's spooler, which finds
// none.
const std::string& no_spooler_json() {
  static const std::string json =
      R"x({"ok": false, "error": "no spooler", "hint": "start the system's print spooler )x"
      R"x((the Print Spooler service on Windows, CUPS on Linux)"})x";
  return json;
}

std::string utf8(const common::Text& text) { return common::encode_utf8(text); }
const Value* member(const Value& object, std::string_view name) { return object.find(name); }

// The confirming routes answer JSON; the recorder gives them no confirming
// link, so a request that passes their checks is not found.
std::string json_error(std::string_view error) {
  return R"({"ok": false, "error": ")" + std::string(error) + R"("})";
}

Expected unreadable_body(bool json) {
  Expected e = agent_answer(400, json ? "application/json" : "text/plain", "");
  e.body.reset();
  e.body_prefix = json ? R"({"ok": false, "error": "invalid json: )" : "invalid json: ";
  return e;
}

// A whole number in range, or absent (missing, null).
bool whole_or_absent(const Value& payload, std::string_view name, std::int64_t lo,
                     std::int64_t hi) {
  const Value* value = payload.find(name);
  if (value == nullptr || value->is(Value::Kind::null)) return true;
  return value->is(Value::Kind::integer) && value->as_integer().in_range(lo, hi);
}

Expected model_post(std::string_view target, const std::optional<std::string>& length_field,
                    std::string_view after_headers) {
  const std::string_view route = model_route("POST", target);
  const bool json_form = route == "/print/confirm" || route == "/printers/print/confirm";
  // The body: only what Content-Length announces, at most MAX_BODY bytes.
  std::string_view body;
  if (length_field) {
    const common::Text field = common::latin1_to_text(*length_field);
    if (!common::trim(field).empty()) {
      common::BigInt announced;
      try {
        announced = common::read_integer(field);
      } catch (const common::ValueError&) {
        return unreadable_body(json_form);
      }
      std::size_t length = 0;
      if (announced.in_range(1, static_cast<std::int64_t>(MAX_BODY))) {
        length = static_cast<std::size_t>(*announced.to_int64());
      } else if (!announced.is_negative() && !announced.is_zero()) {
        length = MAX_BODY;
      }
      body = after_headers.substr(0, length);
    }
  }
  Value payload = Value::object({});
  bool readable = true;
  if (!body.empty()) {
    try {
      payload = common::parse_json(common::decode_utf8_lenient(body));
    } catch (const std::exception&) {
      readable = false;
    }
  }
  if (!readable || !payload.is(Value::Kind::object)) return unreadable_body(json_form);

  const std::string_view path = route;
  if (path == "/printers/print/confirm") {
    const Value* printer = member(payload, "printer");
    if (common::is_absent(printer) || !printer->is(Value::Kind::string)) {
      return agent_answer(400, "application/json", json_error("missing printer"));
    }
    if (printer->as_string().size() > 1024 ||
        printer->as_string().find('\0') != std::string::npos) {
      return agent_answer(400, "application/json", json_error("invalid printer"));
    }
    const Value* zpl = member(payload, "zpl");
    if (common::is_absent(zpl) || !zpl->is(Value::Kind::string) ||
        common::is_blank(zpl->as_string())) {
      return agent_answer(400, "application/json", json_error("missing zpl"));
    }
    if (!whole_or_absent(payload, "timeout_ms", 1000, 300000)) {
      return agent_answer(400, "application/json", json_error("invalid timeout"));
    }
    return agent_answer(404, "text/plain", "not found");
  }
  if (path == "/printers/print" || path == "/printers/status") {
    const bool print = path == "/printers/print";
    const Value* printer = member(payload, "printer");
    std::optional<std::string> refused;
    if (common::is_absent(printer) || !printer->is(Value::Kind::string)) {
      refused = "missing printer";
    } else if (printer->as_string().size() > 1024 ||
               printer->as_string().find('\0') != std::string::npos) {
      refused = "invalid printer";
    }
    if (refused) {
      return print ? agent_answer(400, "text/plain", *refused)
                   : agent_answer(400, "application/json",
                                  R"({"ok": false, "error": ")" + *refused + R"("})");
    }
    // No spooler: the page is told so, never where it was looked for.
    const std::string failure = "spooler error: the print spooler cannot be reached";
    if (!print) {
      return agent_answer(
          500, "application/json",
          common::write_json(Value::object({{"ok", Value::boolean(false)},
                                            {"printer", Value::string(printer->as_string())},
                                            {"error", Value::string(common::Text(failure))}})));
    }
    const Value* zpl = member(payload, "zpl");
    if (common::is_absent(zpl) || !zpl->is(Value::Kind::string) ||
        common::is_blank(zpl->as_string())) {
      return agent_answer(400, "text/plain", "missing zpl");
    }
    return agent_answer(500, "text/plain", failure);
  }
  if (path.empty()) return agent_answer(404, "text/plain", "not found");
  if (path != "/print" && path != "/probe" && path != "/status" && path != "/print/confirm") {
    unmodelled("POST", path);
  }

  // No defaults file: no default address, port 9100.
  const Value* ip = member(payload, "ip");
  const std::string address =
      common::is_absent(ip) ? std::string() : utf8(common::trim(common::read_text(*ip)));
  common::BigInt port = 9100;
  if (const Value* requested = member(payload, "port"); !common::is_absent(requested)) {
    try {
      port = common::read_integer(*requested);
    } catch (const common::ValueError&) {
    }
  }
  const bool port_ok = port.in_range(1, 65535);
  if (path == "/print/confirm") {
    const Value* zpl = member(payload, "zpl");
    if (address.empty()) {
      return agent_answer(400, "application/json",
                          json_error("missing ip (set in Halvora or zpl_agent_config.json)"));
    }
    if (!port_ok) return agent_answer(400, "application/json", json_error("invalid port"));
    if (zpl == nullptr || !zpl->is(Value::Kind::string) || common::trim(zpl->as_string()).empty()) {
      return agent_answer(400, "application/json", json_error("missing zpl"));
    }
    if (!whole_or_absent(payload, "labels", 1, 1000000)) {
      return agent_answer(400, "application/json", json_error("invalid labels"));
    }
    if (!whole_or_absent(payload, "timeout_ms", 1000, 300000)) {
      return agent_answer(400, "application/json", json_error("invalid timeout"));
    }
    return agent_answer(404, "text/plain", "not found");
  }

  if (path == "/probe" || path == "/status") {
    Expected e = agent_answer(0, "application/json", "");
    e.body.reset();
    e.json_probe = true;
    e.status_route = path == "/status";
    // The status question is the only thing /status ever writes.
    if (!address.empty() && port_ok) {
      e.call = rec::Call{true, address, port.to_string(), e.status_route ? "~HQES~HS" : ""};
    }
    return e;
  }
  if (address.empty()) {
    return agent_answer(400, "text/plain", "missing ip (set in Halvora or zpl_agent_config.json)");
  }
  if (!port_ok) return agent_answer(400, "text/plain", "invalid port");
  const Value* zpl = member(payload, "zpl");
  if (zpl == nullptr || !zpl->is(Value::Kind::string) || common::trim(zpl->as_string()).empty()) {
    return agent_answer(400, "text/plain", "missing zpl");
  }
  Expected e;
  if (address == rec::TIMEOUT_ADDRESS) {
    e = agent_answer(502, "text/plain", "socket timeout connecting to printer");
  } else if (address == rec::REFUSED_ADDRESS) {
    e = agent_answer(502, "text/plain", "connection refused (check printer IP/port)");
  } else if (address == rec::UNREACHABLE_ADDRESS) {
    e = agent_answer(500, "text/plain", "error: " + std::string(rec::UNREACHABLE_TEXT));
  } else if (address == rec::OTHER_FAILURE_ADDRESS) {
    e = agent_answer(500, "text/plain", "error: " + std::string(rec::OTHER_FAILURE_TEXT));
  } else {
    e = agent_answer(200, "text/plain", "sent");
  }
  e.call = rec::Call{false, address, port.to_string(), utf8(zpl->as_string())};
  return e;
}

// The first field of that name, its continuations joined as the frame
// joins them.
std::optional<std::string> field_value(const http::RequestHead& head, std::string_view name) {
  for (std::size_t i = 0; i < head.fields.size(); ++i) {
    if (head.fields[i].continuation || !iequals(head.fields[i].name, name)) continue;
    std::string value(head.fields[i].value);
    while (i + 1 < head.fields.size() && head.fields[i + 1].continuation) {
      value += ' ';
      value += head.fields[++i].value;
    }
    return value;
  }
  return std::nullopt;
}

// The answer due to the head that the reader found in the whole input (the
// client ends its side after it).
Expected model(std::string_view input, http::HeadStatus status, const http::RequestHead& head) {
  if (status == http::HeadStatus::invalid) {
    if (head.error == 0) return {};
    return standard_error(head.error, head.method == "HEAD");
  }
  const std::string_view method = head.method;
  const std::string_view target = head.target;
  if (method == "GET" || method == "HEAD") {
    const std::string_view path = model_route(method, target);
    if (path.empty()) {
      return method == "HEAD" ? standard_error(404, true)
                              : agent_answer(404, "text/plain", "not found");
    }
    const bool printers = path == "/printers";
    if (!printers && path != "/" && path != "/health") unmodelled(method, path);
    const std::string& json = printers ? no_spooler_json() : health_json();
    Expected e = agent_answer(printers ? 502 : 200, "application/json", json);
    if (method == "HEAD") {
      e.body = "";
      e.content_length = json.size();
    }
    return e;
  }
  if (method == "OPTIONS") return agent_answer(204, "text/plain", "");
  if (method == "POST") {
    return model_post(target, field_value(head, "Content-Length"), input.substr(head.length));
  }
  return standard_error(501);
}

// ---- judging -----------------------------------------------------------------

[[noreturn]] void fail(const std::string& what, std::string_view response) {
  std::fprintf(stderr, "fuzz_request: %s\nresponse (%zu bytes): %.*s\n", what.c_str(),
               response.size(), static_cast<int>(std::min<std::size_t>(response.size(), 2000)),
               response.data());
  std::abort();
}

bool is_imf_fixdate(std::string_view date) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  static constexpr std::string_view SHAPE = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  if (date.size() != SHAPE.size()) return false;
  for (std::size_t i = 0; i < SHAPE.size(); ++i) {
    const char s = SHAPE[i];
    const char c = date[i];
    if (s == '0'   ? (c < '0' || c > '9')
        : s == 'A' ? (c < 'A' || c > 'Z')
        : s == 'a' ? (c < 'a' || c > 'z')
                   : c != s) {
      return false;
    }
  }
  return true;
}

// ---- the reader ---------------------------------------------------------------

bool inside(std::string_view part, std::string_view bytes) {
  return part.empty() ||
         (part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + bytes.size());
}

bool same_head(http::HeadStatus a_status, const http::RequestHead& a, http::HeadStatus b_status,
               const http::RequestHead& b) {
  if (a_status != b_status || a.error != b.error || a.explanation != b.explanation ||
      a.method != b.method || a.target != b.target || a.version != b.version ||
      a.length != b.length || a.fields.size() != b.fields.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name || a.fields[i].value != b.fields[i].value ||
        a.fields[i].continuation != b.fields[i].continuation) {
      return false;
    }
  }
  return true;
}

// The reader on the whole input, as the connection ends after it, judged on
// its own rules: the end of the stream leaves nothing open; the parts are
// views into the input, a complete head ends in a line end or at the end;
// and the verdict, once a prefix gives one, is the same for every longer
// prefix (cut at every line end, past it and at the lines' limit), with or
// without the end after it.
http::HeadStatus judge_reader(std::string_view input, http::RequestHead& head) {
  const http::HeadStatus status = http::read_request_head(input, true, head);
  if (status == http::HeadStatus::incomplete) fail("the end of the stream left the head open", {});
  for (const std::string_view part : {head.method, head.target, head.version}) {
    if (!inside(part, input)) fail("a part of the head is not a view into the bytes", {});
  }
  for (const http::HeaderField& field : head.fields) {
    if (!inside(field.name, input) || !inside(field.value, input)) {
      fail("a field is not a view into the bytes", {});
    }
  }
  if (status == http::HeadStatus::complete) {
    if (head.length > input.size() ||
        (head.length < input.size() && input[head.length - 1] != '\n')) {
      fail("a complete head that does not end at a line end", {});
    }
    if (!head.target.empty() && head.target.starts_with("//")) {
      fail("a target that starts with two slashes", {});
    }
  }
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n') cuts.insert(cuts.end(), {i, i + 1});
  }
  cuts.push_back(http::MAX_LINE_BYTES + 1);
  cuts.push_back(input.size());
  std::optional<http::HeadStatus> decided;
  http::RequestHead first;
  http::RequestHead cut_head;
  std::sort(cuts.begin(), cuts.end());
  std::size_t after_verdict = 0;  // a few cuts past the verdict are enough
  for (const std::size_t cut : cuts) {
    if (cut > input.size() || after_verdict > 3) break;
    if (decided) ++after_verdict;
    const http::HeadStatus at = http::read_request_head(input.substr(0, cut), false, cut_head);
    if (at == http::HeadStatus::incomplete) {
      if (decided) fail("a verdict given changed back to incomplete", {});
      continue;
    }
    if (!decided) {
      decided = at;
      first = cut_head;
      if (!same_head(at, cut_head, status, head)) {
        fail("a prefix decided otherwise than the whole input with its end", {});
      }
    } else if (!same_head(at, cut_head, *decided, first)) {
      fail("a verdict changed as more bytes came", {});
    }
  }
  return status;
}

// What each of the recorder's printers says: the troubled one, in its
// extended answer alone, paper out and head open with its paper near its
// end, and no counts; the silent one nothing; the garbled one another
// protocol; every other one ready, with both answers.
void judge_status(const Value& result, const rec::Call& call, std::string_view response) {
  const Value* ready = member(result, "ready");
  const Value* error = member(result, "error");
  if (call.ip == rec::SILENT_ADDRESS || call.ip == rec::GARBLED_ADDRESS) {
    const std::string due = call.ip == rec::SILENT_ADDRESS ? "no status" : "unreadable status";
    if (error == nullptr || !error->is(Value::Kind::string) || utf8(error->as_string()) != due) {
      fail("another status failure than " + due, response);
    }
    return;
  }
  if (!result.find("ok")->as_bool()) return;  // a connection failure, judged as a probe's
  std::vector<std::string> names;
  for (const common::Member& m : result.as_object()) names.push_back(utf8(m.first));
  if (names != std::vector<std::string>{"ok", "ip", "port", "ready", "problems", "warnings",
                                        "formats_in_buffer", "labels_remaining"}) {
    fail("the members of a status result differ", response);
  }
  const bool troubled = call.ip == rec::TROUBLED_ADDRESS;
  const Value* problems = member(result, "problems");
  const Value* warnings = member(result, "warnings");
  const Value* formats = member(result, "formats_in_buffer");
  const Value* labels = member(result, "labels_remaining");
  const std::string count = troubled ? "null" : "0";
  if (ready == nullptr || !ready->is(Value::Kind::boolean) || ready->as_bool() == troubled ||
      problems == nullptr || !problems->is(Value::Kind::array) ||
      problems->as_array().size() != (troubled ? 2u : 0u) || warnings == nullptr ||
      !warnings->is(Value::Kind::array) || warnings->as_array().size() != (troubled ? 1u : 0u) ||
      formats == nullptr || labels == nullptr || common::write_json(*formats) != count ||
      common::write_json(*labels) != count) {
    fail("a status result other than the printer's", response);
  }
}

void judge(const Expected& expected, std::string_view response,
           const std::vector<rec::Call>& calls) {
  const std::size_t jobs = static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [](const rec::Call& c) { return !c.probe; }));
  if (jobs > 1) fail("one request handed over more than one job", response);
  if (calls.size() > 1) fail("one request opened more than one printer connection", response);
  if (expected.call) {
    if (calls.size() != 1) fail("the printer call due was not made", response);
    const rec::Call& call = calls.front();
    if (call.probe != expected.call->probe || call.ip != expected.call->ip ||
        call.port != expected.call->port || call.bytes != expected.call->bytes) {
      fail("the printer got another call than due: " + call.ip + ":" + call.port + " (" +
               std::to_string(call.bytes.size()) + " bytes, expected " +
               std::to_string(expected.call->bytes.size()) + ")",
           response);
    }
  } else if (!calls.empty()) {
    fail("a printer call that nothing asked for", response);
  }

  if (expected.kind == Kind::none) {
    if (!response.empty()) fail("an answer where none is due", response);
    return;
  }
  const std::size_t head_end = response.find("\r\n\r\n");
  if (head_end == std::string_view::npos) fail("no complete response head", response);
  const std::string_view body = response.substr(head_end + 4);
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0; begin < head_end + 2;) {
    const std::size_t end = response.find("\r\n", begin);
    lines.push_back(response.substr(begin, end - begin));
    begin = end + 2;
  }

  // status-line = "HTTP/1.0" SP 3DIGIT SP reason-phrase
  const std::string_view status_line = lines.front();
  if (status_line.size() < 13 || !status_line.starts_with("HTTP/1.0 ") ||
      !is_digits(status_line.substr(9, 3)) || status_line[12] != ' ') {
    fail("malformed status line", response);
  }
  for (const char c : status_line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      fail("control byte in the status line", response);
  }
  const int status = std::stoi(std::string(status_line.substr(9, 3)));
  std::vector<std::string_view> names;
  std::vector<std::string_view> values;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(": ");
    if (colon == std::string_view::npos) fail("a header line without \": \"", response);
    names.push_back(lines[i].substr(0, colon));
    values.push_back(lines[i].substr(colon + 2));
  }
  const auto value_of = [&](std::string_view name) -> std::string_view {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return values[i];
    }
    return {};
  };
  if (names.size() < 2 || names[0] != "Server" || names[1] != "Date" || values[0].empty() ||
      !is_imf_fixdate(values[1])) {
    fail("no Server and Date first", response);
  }

  if (expected.kind == Kind::standard_error) {
    const std::vector<std::string_view> due = {"Server", "Date", "Connection", "Content-Type",
                                               "Content-Length"};
    if (names != due) fail("the headers of a standard error differ", response);
    if (status != expected.status) {
      fail("status " + std::to_string(status) + ", expected " + std::to_string(expected.status),
           response);
    }
    if (value_of("Connection") != "close" ||
        value_of("Content-Type") != "text/html;charset=utf-8") {
      fail("a standard error without its fixed headers", response);
    }
    const std::string_view length = value_of("Content-Length");
    if (!is_digits(length)) fail("Content-Length is no number", response);
    if (expected.head) {
      if (!body.empty()) fail("a body after HEAD", response);
    } else if (std::to_string(body.size()) != length) {
      fail("the body does not match its Content-Length", response);
    }
    return;
  }

  std::vector<std::string_view> due = {"Server", "Date", "Content-Type"};
  if (expected.content_length) due.push_back("Content-Length");
  for (const std::string_view name :
       {"Access-Control-Allow-Origin", "Access-Control-Allow-Headers",
        "Access-Control-Allow-Methods", "Access-Control-Allow-Private-Network",
        "Access-Control-Allow-Local-Network", "Connection"}) {
    due.push_back(name);
  }
  if (names != due) fail("the headers of an agent answer differ", response);
  if (value_of("Access-Control-Allow-Origin") != "*" ||
      value_of("Access-Control-Allow-Headers") !=
          "Content-Type, Access-Control-Request-Private-Network, "
          "Access-Control-Request-Local-Network" ||
      value_of("Access-Control-Allow-Methods") != "POST, GET, OPTIONS, HEAD" ||
      value_of("Access-Control-Allow-Private-Network") != "true" ||
      value_of("Access-Control-Allow-Local-Network") != "true" ||
      value_of("Connection") != "close") {
    fail("a CORS header value differs", response);
  }
  if (value_of("Content-Type") != expected.content_type) fail("another Content-Type", response);
  if (expected.content_length) {
    if (value_of("Content-Length") != std::to_string(*expected.content_length)) {
      fail("HEAD announces another length than GET sends", response);
    }
    if (!body.empty()) fail("a body after HEAD", response);
  }

  if (expected.json_probe) {
    Value result;
    try {
      result = common::parse_json(common::decode_utf8_lenient(body));
    } catch (const std::exception&) {
      fail("a probe result that is no JSON", response);
    }
    const Value* ok = member(result, "ok");
    if (ok == nullptr || !ok->is(Value::Kind::boolean)) fail("a probe result without ok", response);
    if (status != (ok->as_bool() ? 200 : 502)) fail("probe status and ok disagree", response);
    const bool reachable = expected.call && expected.call->ip != rec::TIMEOUT_ADDRESS &&
                           expected.call->ip != rec::REFUSED_ADDRESS &&
                           expected.call->ip != rec::UNREACHABLE_ADDRESS &&
                           expected.call->ip != rec::OTHER_FAILURE_ADDRESS;
    const bool answers = reachable && expected.call->ip != rec::SILENT_ADDRESS &&
                         expected.call->ip != rec::GARBLED_ADDRESS;
    if (ok->as_bool() != (expected.status_route ? answers : reachable)) {
      fail("a probe result other than the printer's", response);
    }
    if (expected.status_route && expected.call) judge_status(result, *expected.call, response);
    return;
  }
  if (status != expected.status) {
    fail("status " + std::to_string(status) + ", expected " + std::to_string(expected.status),
         response);
  }
  if (expected.body && body != *expected.body) fail("another body", response);
  if (expected.body_prefix && !body.starts_with(*expected.body_prefix)) {
    fail("the body does not start with \"" + *expected.body_prefix + "\"", response);
  }
}

// One input through the model and the real handler, judged.
void run_one(std::string_view bytes) {
  http::RequestHead head;
  const http::HeadStatus status = judge_reader(bytes, head);
  const Expected expected = model(bytes, status, head);
  (void)rec::take_calls();

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("fuzz_request: socketpair");
    std::abort();
  }
  platform::Socket client(fds[0]);
  platform::Socket server(fds[1]);

  std::string escaped;
  std::thread handler_thread([&server, &escaped] {
    try {
      http::Handler handler(server, recorded_agent());
      handler.handle();
    } catch (const std::exception& failure) {
      escaped = failure.what();
      if (escaped.empty()) escaped = "(empty what())";
    } catch (...) {
      escaped = "(not a std::exception)";
    }
    server.close();  // ends the response, as the connection thread's close does
  });
  std::thread sender([&client, bytes] { send_request(static_cast<int>(client.native()), bytes); });
  const std::string response = read_response(static_cast<int>(client.native()));
  sender.join();
  handler_thread.join();

  if (!escaped.empty()) fail("handle() let an exception escape: " + escaped, response);
  judge(expected, response, rec::take_calls());
}

// Before the first input: the model's routes against the agent's table,
// then one request of each route and method through both, so that a route
// the model lists but does not answer fails on every replay, not only once
// an input happens to name it.
void check_routes_once() {
  check_model_routes();
  for (const ModelRoute& route : MODEL_ROUTES) {
    for (const std::string_view method : {"GET", "HEAD", "POST"}) {
      if (!has_method(route.methods, method)) continue;
      std::string request(method);
      request.append(" ").append(route.path).append(" HTTP/1.0\r\n");
      request.append(method == "POST" ? "Content-Length: 2\r\n\r\n{}" : "\r\n");
      run_one(request);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_up_once();
  static const bool routes_checked = (check_routes_once(), true);
  (void)routes_checked;
  run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
