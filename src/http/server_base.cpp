#include "http/server_base.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "common/values.h"

namespace http {

// ---- input ----------------------------------------------------------------

bool InputStream::fill() {
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  // Received straight into the buffer's end.
  const std::size_t used = buffer_.size();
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

std::string InputStream::read_line(std::size_t limit) {
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t available = buffer_.size() - position_;
    const std::size_t end = buffer_.find('\n', position_ + scanned);
    if (end != std::string::npos && end - position_ < limit) {
      std::string line = buffer_.substr(position_, end - position_ + 1);
      position_ = end + 1;
      return line;
    }
    if (available >= limit) {
      std::string line = buffer_.substr(position_, limit);
      position_ += limit;
      return line;
    }
    scanned = available;
    if (!fill()) {
      std::string line = buffer_.substr(position_);
      position_ = buffer_.size();
      return line;
    }
  }
}

ReceivedBytes InputStream::read(std::size_t count) {
  ReceivedBytes bytes(count);
  // What the line reads already took from the connection comes first.
  std::size_t& have = bytes.size_;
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
      return "";
  }
}

namespace {

bool is_space(char c) { return common::is_white_space(static_cast<unsigned char>(c)); }

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// HTTP-version = "HTTP/" 1*10DIGIT "." 1*10DIGIT; nullopt when malformed,
// else whether it names 2.0 or higher.
std::optional<bool> version_at_least_2(std::string_view word) {
  constexpr std::string_view PREFIX = "HTTP/";
  if (!word.starts_with(PREFIX)) return std::nullopt;
  word.remove_prefix(PREFIX.size());
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view major = word.substr(0, dot);
  const std::string_view minor = word.substr(dot + 1);
  if (!all_digits(major) || !all_digits(minor) || major.size() > 10 || minor.size() > 10) {
    return std::nullopt;
  }
  return std::stoull(std::string(major)) >= 2;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// ---- the handler base -----------------------------------------------------

BaseRequestHandler::BaseRequestHandler(platform::Socket& connection, std::string_view version)
    : connection_(connection), rfile_(connection), version_(version) {}

void BaseRequestHandler::handle() { handle_one_request(); }

void BaseRequestHandler::handle_one_request() {
  const std::string raw = rfile_.read_line(MAX_LINE_BYTES + 1);
  if (raw.size() > MAX_LINE_BYTES) {
    send_error(414);
    return;
  }
  if (raw.empty()) return;  // the client left without a word
  if (!parse_request(raw)) return;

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

bool BaseRequestHandler::parse_request(std::string_view raw_line) {
  const std::string_view line = strip_line_end(raw_line);
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty()) return false;  // a blank line gets no answer

  if (words.size() >= 3) {
    const std::optional<bool> modern = version_at_least_2(words.back());
    if (!modern) {
      send_error(400, "Bad request version");
      return false;
    }
    if (*modern) {
      send_error(505, "Invalid HTTP version");
      return false;
    }
  }
  // Two words would be HTTP/0.9, which nothing here needs.
  if (words.size() != 3) {
    send_error(400, "Bad request syntax");
    return false;
  }
  command_ = std::string(words[0]);
  path_ = std::string(words[1]);

  // "//x" would otherwise read as a network-path reference.
  if (path_.starts_with("//")) {
    path_.erase(0, path_.find_first_not_of('/'));
    path_.insert(path_.begin(), '/');
  }
  return read_headers();
}

bool BaseRequestHandler::read_headers() {
  std::size_t lines = 0;
  for (;;) {
    const std::string raw = rfile_.read_line(MAX_LINE_BYTES + 1);
    if (raw.size() > MAX_LINE_BYTES) {
      send_error(431, "Line too long");
      return false;
    }
    if (++lines > MAX_HEADER_LINES) {
      send_error(431, "Too many headers");
      return false;
    }
    // Also "\r" alone or "\r\r\n": nothing but line-end bytes ends the section.
    const std::string_view line = strip_line_end(raw);
    if (line.empty()) return true;

    if (line.front() == ' ' || line.front() == '\t') {
      // obs-fold: a continuation of the previous header's value; a fold of
      // white space only adds nothing.
      const std::size_t start = line.find_first_not_of(" \t");
      if (!headers_.empty() && start != std::string_view::npos) {
        headers_.back().second += ' ';
        headers_.back().second += line.substr(start);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header; nothing reads it
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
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
  log_message("\"%s\" %s", code, {});
  start_block(code, reason_phrase(code));
}

void BaseRequestHandler::send_header(std::string_view name, std::string_view value) {
  header_block_.append(name).append(": ").append(value).append("\r\n");
}

void BaseRequestHandler::end_headers(std::string_view body) {
  header_block_ += "\r\n";
  std::string block;
  block.swap(header_block_);
  if (body.size() <= ONE_SEND_BODY_BYTES) {
    block.append(body);
    write(block);
  } else {
    write(block);
    write(body);
  }
}

void BaseRequestHandler::send_error(int code, std::string_view explanation) {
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
  end_headers(command_ != "HEAD" ? std::string_view(page) : std::string_view());
}

void BaseRequestHandler::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (write_limit_) {
    connection_.send_all_until(bytes, std::chrono::steady_clock::now() + *write_limit_);
  } else {
    connection_.send_all(bytes);
  }
}

}  // namespace http
