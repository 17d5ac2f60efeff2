/*
 * Reads an HTTP/1.0 request head from a connection, dispatches it by method word to the derived
 * handler, and builds response heads and the standard error page. InputStream keeps every received
 * byte in one buffer that no longer changes once the head is decided, so the views the reader puts
 * in RequestHead stay valid. read_head leaves position_ where the body begins, and read() hands
 * out those read-ahead bytes before receiving the rest directly. handle_one_request reads the
 * head, sets command_ and path_, turns the fields into headers_ and calls a do_ method. A response
 * is built in header_block_ by start_block and send_header, then end_headers sends it through
 * write.
 */
#include "http/server_base.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace http {

// ---- input ----------------------------------------------------------------

bool InputStream::fill() {
  // Received straight into the buffer's end; the head stays where it is,
  // as the request's views point into it.
  const std::size_t used = buffer_.size();
  // The buffer grows before the receive so the bytes land in place; on a throw it shrinks back so
  // unfilled bytes never count as received, and afterwards it is cut to what arrived, with zero
  // meaning the peer ended its side.
  buffer_.resize(used + FILL_BYTES);
  std::size_t n = 0;
  try {
    n = connection_.receive(buffer_.data() + used, FILL_BYTES);
  } catch (...) {
    buffer_.resize(used);
    throw;
  }
  buffer_.resize(used + n);
  return n > 0;
}

HeadStatus InputStream::read_head(RequestHead& head) {
  bool ended = false;
  std::size_t line_start = 0;  // where the unfinished last line begins
  for (;;) {
    const HeadStatus status = read_request_head(buffer_, ended, head);
    if (status != HeadStatus::incomplete) {
      // On an invalid head position_ goes to the buffer's end, so a later read() takes none of
      // those bytes from the buffer.
      position_ = status == HeadStatus::complete ? head.length : buffer_.size();
      return status;
    }
    // The reader's answer can change only once a line ends, a line passes
    // its limit or the stream ends: until then it is not asked again, so
    // that a long head is not read again for every receive.
    for (;;) {
      const std::size_t before = buffer_.size();
      if (!fill()) {
        ended = true;
        break;
      }
      // Only the new bytes are searched: a long line trickling in is not
      // scanned again for every receive.
      const std::size_t lf = std::string_view(buffer_).substr(before).rfind('\n');
      if (lf != std::string_view::npos) {
        // line_start is the byte after the last newline among the new bytes: with before 100 and
        // the newline at offset 20 of them, the unfinished line starts at 121.
        line_start = before + lf + 1;
        break;
      }
      // An unfinished line already past MAX_LINE_BYTES sends control back to the reader, which can
      // then refuse the head instead of waiting for more bytes.
      if (buffer_.size() - line_start > MAX_LINE_BYTES) break;
    }
  }
}

ReceivedBytes InputStream::read(std::size_t count) {
  ReceivedBytes bytes(count);
  // What the line reads already took from the connection comes first.
  std::size_t& have = bytes.size_;
  // With 300 buffered bytes past position_ and count 1000, 300 are copied and the loop receives
  // the other 700, stopping early when a receive returns 0.
  have = std::min(count, buffer_.size() - position_);
  buffer_.copy(bytes.data_.get(), have, position_);
  position_ += have;
  while (have < count) {
    const std::size_t n = connection_.receive(bytes.data_.get() + have, count - have);
    if (n == 0) break;
    have += n;
  }
  return bytes;
}

// ---- formatting -----------------------------------------------------------

std::string http_date() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  // weekday's c_encoding counts from Sunday as 0, which matches this table's order; the month, 1
  // to 12, is lowered by one to index MONTHS.
  static constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                WEEKDAYS[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                MONTHS[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string_view reason_phrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Any other code gets an empty phrase in its status line.
      return "";
  }
}

// ---- the handler base -----------------------------------------------------

BaseRequestHandler::BaseRequestHandler(platform::Socket& connection, std::string_view version)
    : connection_(connection), rfile_(connection), version_(version) {}

void BaseRequestHandler::handle() { handle_one_request(); }

void BaseRequestHandler::handle_one_request() {
  RequestHead head;
  const HeadStatus status = rfile_.read_head(head);
  // A fault of the header lines comes after a valid request line, whose
  // method decides whether the error page goes out (not after HEAD).
  command_ = head.method;
  if (status == HeadStatus::invalid) {
    // With head.error at 0 nothing is sent at all.
    if (head.error != 0) send_error(head.error, head.explanation);
    return;
  }
  path_ = head.target;
  take_fields(head);

  // Dispatch by the exact word: "get" is not GET.
  if (command_ == "GET") {
    do_GET();
  } else if (command_ == "HEAD") {
    do_HEAD();
  } else if (command_ == "POST") {
    do_POST();
  } else if (command_ == "OPTIONS") {
    do_OPTIONS();
  } else {
    send_error(501, "Unsupported method");
  }
}

void BaseRequestHandler::take_fields(const RequestHead& head) {
  headers_.reserve(head.fields.size());
  for (std::size_t i = 0; i < head.fields.size(); ++i) {
    const HeaderField& field = head.fields[i];
    if (field.continuation) continue;
    std::string_view value = field.value;
    // A field followed by continuations is joined with single spaces, so "a" then "b" gives "a b";
    // the inner loop moves i past the continuations, and the deque keeps each joined string in
    // place as more are added, so headers_ can view it.
    if (i + 1 < head.fields.size() && head.fields[i + 1].continuation) {
      std::string& joined = folded_.emplace_back(value);
      for (; i + 1 < head.fields.size() && head.fields[i + 1].continuation; ++i) {
        joined.append(" ").append(head.fields[i + 1].value);
      }
      value = joined;
    }
    headers_.emplace_back(field.name, value);
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::size_t BaseRequestHandler::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers_.begin(), headers_.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

std::optional<std::string_view> BaseRequestHandler::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    // The first match wins; header_count tells a caller whether the name came more than once.
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void BaseRequestHandler::start_block(int code, std::string_view phrase) {
  header_block_.clear();
  header_block_.append("HTTP/1.0 ").append(std::to_string(code)).append(" ").append(phrase);
  header_block_.append("\r\nServer: ").append(SERVER_NAME).append("/").append(version_);
  header_block_.append("\r\n");
  send_header("Date", http_date());
}

void BaseRequestHandler::send_response(int code) {
  // The message part is empty here, as only the code is logged.
  log_message("\"%s\" %s", code, {});
  start_block(code, reason_phrase(code));
}

void BaseRequestHandler::send_header(std::string_view name, std::string_view value) {
  header_block_.append(name).append(": ").append(value).append("\r\n");
}

void BaseRequestHandler::end_headers(std::string_view body) {
  header_block_ += "\r\n";
  std::string block;
  // The swap hands the finished block over and leaves header_block_ empty for the next response.
  block.swap(header_block_);
  // A 65536-byte body goes out with its head in one send; a 65537-byte body takes two.
  if (body.size() <= ONE_SEND_BODY_BYTES) {
    block.append(body);
    write(block);
  } else {
    write(block);
    write(body);
  }
}

void BaseRequestHandler::send_error(int code, std::string_view explanation) {
  // The explanation, when given, also replaces the status line's reason phrase.
  const std::string_view phrase = explanation.empty() ? reason_phrase(code) : explanation;
  log_message("code %d, message %s", code, phrase);
  std::string page =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
      "<p>Error code: ";
  page.append(std::to_string(code)).append("</p>\n<p>Message: ").append(phrase);
  page.append(".</p>\n</body>\n</html>\n");
  start_block(code, phrase);
  send_header("Connection", "close");
  send_header("Content-Type", "text/html;charset=utf-8");
  send_header("Content-Length", std::to_string(page.size()));
  // After HEAD the body is left out but Content-Length still gives the page's size.
  end_headers(command_ != "HEAD" ? std::string_view(page) : std::string_view());
}

void BaseRequestHandler::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (write_limit_) {
    // The deadline is taken once, so it bounds the whole send rather than each wait.
    connection_.send_all_until(bytes, std::chrono::steady_clock::now() + *write_limit_);
  } else {
    connection_.send_all(bytes);
  }
}

}  // namespace http
