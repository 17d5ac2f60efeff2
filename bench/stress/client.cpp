// The stress tool's client.
#include "client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cors.h"

namespace stress {

using namespace std::chrono_literals;

// Connects, sends the whole request, ends the sending side and reads until the agent closes. The
// outcome stays failed unless a later step sets it, so an early return that leaves it alone counts
// as a failure, with `detail` saying which step stopped.
Exchange exchange(int port, std::string_view request, std::chrono::milliseconds limit) {
  Exchange result;
  const auto deadline = Clock::now() + limit;
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    result.detail = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The send time-out takes whole seconds only: a 40 s limit gives 40 s and any milliseconds are
  // dropped. It bounds each blocking send, while the polls below bound the reading against the
  // shared deadline.
  const timeval tv{static_cast<time_t>(limit.count() / 1000), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // A reset at connect means the kernel refused the connection before the agent could accept it.
    // Any other connect error is a plain failure.
    result.outcome = errno == ECONNRESET ? Outcome::kernel_reset : Outcome::failed;
    result.detail = std::string("connect: ") + std::strerror(errno);
    return result;
  }
  // Sends in a loop because send may take only part of the bytes. After the loop the sending side
  // is shut, so the agent sees where the request ends.
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the agent may answer before it takes every byte
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd.get(), SHUT_WR);
  char buffer[65536];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    // Each wait gets only what is left of the one deadline, so an answer that arrives in small
    // pieces cannot stretch the exchange past `limit`.
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.detail = "no end of the answer in time";
      return result;
    }
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      result.response.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as the kernel's only while nothing has arrived. A reset after some bytes
    // falls through to the failure below.
    if (n < 0 && errno == ECONNRESET && result.response.empty()) {
      result.outcome = Outcome::kernel_reset;
      result.detail = "reset before any byte";
      return result;
    }
    if (n < 0) {
      result.detail = std::string("recv: ") + std::strerror(errno);
      return result;
    }
    // recv returned 0: the agent ended the connection after its answer. This is the only path that
    // yields `answered`.
    result.outcome = Outcome::answered;
    return result;
  }
}

// Splits at the first blank line. For "S\r\nA: b\r\n\r\nB", end is 7, the lines are "S" and "A:
// b", and the body is "B". Without a blank line the result is empty.
std::optional<Response> parse(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  Response r;
  r.body = raw.substr(end + 4);
  std::size_t begin = 0;
  bool first = true;
  while (begin < end + 2) {
    const std::size_t e = raw.find("\r\n", begin);
    std::string line = raw.substr(begin, e - begin);
    if (first) {
      r.status_line = std::move(line);
      first = false;
    } else {
      r.headers.push_back(std::move(line));
    }
    begin = e + 2;
  }
  return r;
}

// The expected tail comes from the list shared with the black-box tests.
const std::vector<std::string>& cors_tail() { return test_support::cors_header_lines(); }

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string check_agent(const std::string& raw, int status, std::string_view type,
                        std::string_view body, bool body_prefix,
                        std::optional<std::size_t> content_length) {
  const std::optional<Response> r = parse(raw);
  if (!r) return "no complete head";
  // Only the version, the code and the space after it are compared, so any reason phrase passes.
  if (!starts_with(r->status_line, "HTTP/1.0 " + std::to_string(status) + " ")) {
    return "status line '" + r->status_line + "'";
  }
  std::size_t i = 0;
  // Server and Date vary between answers, so only their names and places are checked. At least
  // three headers must be present so that index 2 exists for Content-Type.
  if (r->headers.size() < 3 || !starts_with(r->headers[0], "Server: ") ||
      !starts_with(r->headers[1], "Date: ")) {
    return "no Server and Date";
  }
  i = 2;
  if (r->headers[i++] != "Content-Type: " + std::string(type)) return "Content-Type";
  if (content_length) {
    if (i >= r->headers.size() ||
        r->headers[i++] != "Content-Length: " + std::to_string(*content_length)) {
      return "Content-Length";
    }
  }
  // The headers left after Content-Type, and after Content-Length when one is expected, must equal
  // the CORS tail in count and order. An extra or missing header fails here.
  if (std::vector<std::string>(r->headers.begin() + static_cast<std::ptrdiff_t>(i),
                               r->headers.end()) != cors_tail()) {
    return "CORS header set";
  }
  // A differing body is quoted with at most its first 80 bytes.
  if (body_prefix ? !starts_with(r->body, body) : r->body != body) {
    return "body '" + r->body.substr(0, 80) + "'";
  }
  return {};
}

std::string check_standard_error(const std::string& raw, int status, bool head) {
  const std::optional<Response> r = parse(raw);
  if (!r) return "no complete head";
  if (!starts_with(r->status_line, "HTTP/1.0 " + std::to_string(status) + " ")) {
    return "status line '" + r->status_line + "'";
  }
  // A standard error has exactly five headers. The first two are not looked at, and the last three
  // must be these.
  if (r->headers.size() != 5 || r->headers[2] != "Connection: close" ||
      r->headers[3] != "Content-Type: text/html;charset=utf-8" ||
      !starts_with(r->headers[4], "Content-Length: ")) {
    return "headers of a standard error";
  }
  // For HEAD only an empty body is required, and the Content-Length value is not compared.
  // Otherwise it must equal the body's byte count.
  if (head ? !r->body.empty()
           : r->headers[4] != "Content-Length: " + std::to_string(r->body.size())) {
    return "body and Content-Length";
  }
  return {};
}

}  // namespace stress
