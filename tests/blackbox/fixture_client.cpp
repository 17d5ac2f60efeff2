// Black-box fixture: the raw HTTP client, which sends exact bytes over
// loopback and takes the reply apart.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "fixture.h"
#include "fixture_detail.h"

namespace bb {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Compares byte by byte, ignoring ASCII case. Each char is cast to unsigned char before tolower,
// so bytes above 127 are never passed in as negative values. Strings of different sizes return
// false without comparing anything.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns the value of the first header line whose text before its first colon matches `name`,
// ignoring case. Leading spaces and tabs are dropped, but trailing ones are kept. Lines with no
// colon are skipped. For example, "content-type: \ttext/plain" asked for as "Content-Type" gives
// "text/plain".
std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& line : headers) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || !iequals(std::string_view(line).substr(0, colon), name)) {
      continue;
    }
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
  }
  return std::nullopt;
}

std::vector<std::string> Reply::header_names() const {
  std::vector<std::string> names;
  // Names keep the order they arrived in, and duplicates are kept. A line with no colon yields the
  // whole line, because find returns npos and substr(0, npos) takes everything.
  for (const auto& line : headers) names.push_back(line.substr(0, line.find(':')));
  return names;
}

Reply parse_reply(std::string raw, bool ended) {
  Reply reply;
  reply.raw = std::move(raw);
  reply.ended = ended;
  // Without a blank line, has_head stays false and status_line, headers and body stay empty. raw
  // is still kept so failure messages can show it.
  const auto head_end = reply.raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  reply.has_head = true;
  // The body is everything after the four-byte separator. Content-Length is not consulted.
  reply.body = reply.raw.substr(head_end + 4);
  std::size_t begin = 0;
  bool first = true;
  // The bound head_end + 2 takes in the CRLF that ends the last header. For "HTTP/1.0 200 OK\r\nA:
  // b\r\n\r\n", head_end is 21. The first pass yields the status line and moves begin to 17; the
  // second yields "A: b" and moves begin to 23, where the loop stops.
  while (begin < head_end + 2) {
    const auto end = reply.raw.find("\r\n", begin);
    std::string line = reply.raw.substr(begin, end - begin);
    if (first) {
      reply.status_line = std::move(line);
      first = false;
    } else {
      reply.headers.push_back(std::move(line));
    }
    begin = end + 2;
  }
  return reply;
}

// Reads until the peer closes, recv fails, or the deadline passes. A timeout leaves ended false,
// so tests can tell an agent that hangs from one that closes.
Reply read_reply(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string raw;
  bool ended = false;
  while (true) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, remaining_ms(deadline));
    // EINTR retries the poll with the time left, recomputed from the same deadline.
    if (ready < 0 && errno == EINTR) continue;
    // Zero is a timeout. A poll error also stops here, and neither marks the reply as ended.
    if (ready <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;  // end of stream or reset: either way the agent is done
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_reply(std::move(raw), ended);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer show up as an error instead of raising SIGPIPE. A partial
    // send just drops the sent prefix and loops.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Reply send_request(int port, std::string_view request, const SendOptions& options) {
  Fd fd = connect_loopback(port, options.address);
  if (!fd.valid()) {
    ADD_FAILURE() << "cannot connect to " << options.address << ":" << port << ": "
                  << std::strerror(errno);
    return Reply{};
  }
  const int one = 1;
  // Disables Nagle, so each piece leaves at once instead of waiting to be merged with the next
  // one.
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // One deadline covers both sending and reading the reply.
  const auto deadline = Clock::now() + options.timeout;

  // The agent may answer and close before taking every byte (a request
  // line over the limit, a body past the cap); then stop sending and read.
  std::size_t sent = 0;
  // A piece of 0 sends the whole request in one go. For example, a piece of 10 on a 25-byte
  // request sends 10, 10 and 5 bytes, pausing after the first two pieces but not after the last.
  const std::size_t piece = options.piece == 0 ? request.size() : options.piece;
  bool send_failed = false;
  while (sent < request.size() && !send_failed) {
    const std::size_t end = std::min(request.size(), sent + piece);
    while (sent < end) {
      pollfd pfd{fd.get(), POLLOUT, 0};
      // A timeout or poll error stops sending, but the reply is still read below.
      if (poll(&pfd, 1, remaining_ms(deadline)) <= 0) {
        send_failed = true;
        break;
      }
      const ssize_t n = ::send(fd.get(), request.data() + sent, end - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        send_failed = true;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    if (options.pause.count() > 0 && sent < request.size()) {
      std::this_thread::sleep_for(options.pause);
    }
  }
  // Half-closes only after a complete send, telling the agent that no more bytes will come.
  if (options.shutdown_write && !send_failed) ::shutdown(fd.get(), SHUT_WR);

  return read_reply(fd.get(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Sends once, ignores how much was taken, and reads nothing back.
void send_and_close(int port, std::string_view request) {
  Fd fd = connect_loopback(port);
  ASSERT_TRUE(fd.valid());
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
}

Reply get(int port, std::string_view target) {
  return send_request(port, "GET " + std::string(target) + " HTTP/1.0\r\n\r\n");
}

Reply head(int port, std::string_view target) {
  return send_request(port, "HEAD " + std::string(target) + " HTTP/1.0\r\n\r\n");
}

Reply post(int port, std::string_view target, std::string_view body, const SendOptions& options) {
  // Content-Length is the byte count of `body`.
  std::string request = "POST " + std::string(target) + " HTTP/1.0\r\nContent-Type: " +
                        "application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + std::string(body);
  return send_request(port, request, options);
}

}  // namespace bb
