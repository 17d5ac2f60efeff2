// The HTTP/1.0 facility: feeds the bytes of a connection to the request
// reader (request_reader.h) until the head is complete or refused, and
// dispatches by the exact method word to the routes of a derived handler. It writes status lines
// and the standard error response; every other response is the derived handler's.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/product.h"
#include "http/request_reader.h"
#include "platform/socket.h"

namespace http {

// The Server header is this name (the service's), "/" and the agent's version.
inline constexpr std::string_view SERVER_NAME = common::SERVICE_NAME;
// A response body up to this size goes out in the same send as its head.
inline constexpr std::size_t ONE_SEND_BODY_BYTES = 65536;

// Bytes received into one allocation of the size asked for, which is not
// zeroed first: the receive writes each byte once. Move-only.
class ReceivedBytes {
 public:
  ReceivedBytes() = default;
  explicit ReceivedBytes(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)) {}
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

 private:
  friend class InputStream;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// A buffered reader over a connection; bytes read ahead stay available.
// Reads throw platform::OsError (TimeoutError after the socket's limit).
class InputStream {
 public:
  explicit InputStream(platform::Socket& connection) : connection_(connection) {}
  // Receives until the request reader decides on the head; the views in
  // `head` point into this stream's buffer, which stays as it is until the
  // stream goes. Once the head is complete the body's bytes follow it.
  HeadStatus read_head(RequestHead& head);
  // `count` bytes, or fewer when the peer ends its sending side first. The
  // result is sized for `count` at once and the bytes are received straight
  // into it; nothing past them is read from the connection.
  ReceivedBytes read(std::size_t count);

 private:
  static constexpr std::size_t FILL_BYTES = 16384;
  bool fill();  // false at the end of the stream
  platform::Socket& connection_;
  std::string buffer_;
  std::size_t position_ = 0;
};

// Views into the request's bytes (a folded value is joined apart).
using Headers = std::vector<std::pair<std::string_view, std::string_view>>;

// Equal but for the letter case of ASCII letters, as header names compare.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

// "Sun, 06 Nov 1994 08:49:37 GMT" for now (RFC 9110 IMF-fixdate).
[[nodiscard]] std::string http_date();
[[nodiscard]] std::string_view reason_phrase(int code);

class BaseRequestHandler {
 public:
  // `version` goes into the Server header; it must outlive the handler.
  BaseRequestHandler(platform::Socket& connection, std::string_view version);
  virtual ~BaseRequestHandler() = default;
  BaseRequestHandler(const BaseRequestHandler&) = delete;
  BaseRequestHandler& operator=(const BaseRequestHandler&) = delete;

  // Per-connection entry; by default one request is read and handled.
  virtual void handle();

  // The facility calls this where it would log a response's status (and
  // an error's message), with the parts unformatted: a hook that keeps the
  // line formats it, one that drops it costs nothing.
  virtual void log_message(std::string_view format, int code, std::string_view message) = 0;

  virtual void do_GET() = 0;
  virtual void do_HEAD() = 0;
  virtual void do_POST() = 0;
  virtual void do_OPTIONS() = 0;

 protected:
  // Reads the request line and headers, then dispatches. Throws
  // platform::OsError for failures of the connection.
  void handle_one_request();

  // The response under construction: status line, Server and Date.
  void send_response(int code);
  void send_header(std::string_view name, std::string_view value);
  // Adds the empty line and writes the block, with `body` after it, in one
  // send when the body is at most ONE_SEND_BODY_BYTES (else in two).
  void end_headers(std::string_view body = {});
  // The facility's own error page; no CORS headers; no body after HEAD.
  void send_error(int code, std::string_view explanation = {});
  // One unbuffered write of the bytes, complete within write_limit_ when
  // one is set (each wait bounded by the socket's limit otherwise).
  void write(std::string_view bytes);

  // The first header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // How many headers of that name the request holds.
  [[nodiscard]] std::size_t header_count(std::string_view name) const;

  platform::Socket& connection_;
  InputStream rfile_;
  std::string_view command_;
  std::string_view path_;
  Headers headers_;
  std::optional<std::chrono::milliseconds> write_limit_;

 private:
  // The fields as headers, each continuation joined to its field's value.
  void take_fields(const RequestHead& head);
  void start_block(int code, std::string_view phrase);
  std::string_view version_;
  std::string header_block_;
  std::deque<std::string> folded_;  // the joined values that headers_ views
};

}  // namespace http
