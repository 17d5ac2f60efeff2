#include "http/request_reader.h"

#include <algorithm>
#include <optional>

#include "common/values.h"

namespace http {

namespace {

// The next line at `position`: up to and including its LF, cut at one byte
// past the limit (a line that long is refused whatever follows); at the
// end of the bytes only once the peer has ended (then possibly empty).
std::optional<std::string_view> next_line(std::string_view bytes, std::size_t& position,
                                          bool ended) {
  const std::string_view rest = bytes.substr(position);
  const std::size_t lf = rest.find('\n');
  std::size_t length = 0;
  if (lf != std::string_view::npos && lf < MAX_LINE_BYTES + 1) {
    length = lf + 1;
  } else if (rest.size() > MAX_LINE_BYTES) {
    length = MAX_LINE_BYTES + 1;
  } else if (ended) {
    length = rest.size();
  } else {
    return std::nullopt;
  }
  position += length;
  return rest.substr(0, length);
}

// Also "\r" alone or "\r\r\n": every line-end byte at the end goes.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Each byte is one character (ISO-8859-1), and the words split at the
// white space of the value rules below U+0100.
bool is_space(char c) { return common::is_white_space(static_cast<unsigned char>(c)); }

// At most the four words that decide the outcome; `count` says how many
// the line holds, up to 4.
struct Words {
  std::string_view word[4];
  std::size_t count = 0;
  std::string_view last;
};

Words split_words(std::string_view line) {
  Words words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i == start) break;
    words.last = line.substr(start, i - start);
    if (words.count < 4) words.word[words.count++] = words.last;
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
  std::string_view major = word.substr(0, dot);
  const std::string_view minor = word.substr(dot + 1);
  if (!all_digits(major) || !all_digits(minor) || major.size() > 10 || minor.size() > 10) {
    return std::nullopt;
  }
  while (major.size() > 1 && major.front() == '0') major.remove_prefix(1);
  return major.size() > 1 || major.front() >= '2';
}

// "//x" would otherwise read as a network-path reference: a leading run of
// slashes counts as one (the view starts at the run's last slash).
std::string_view one_leading_slash(std::string_view target) {
  if (!target.starts_with("//")) return target;
  const std::size_t kept = target.find_first_not_of('/');
  return target.substr(kept == std::string_view::npos ? target.size() - 1 : kept - 1);
}

HeadStatus refuse(RequestHead& head, int code, std::string_view explanation) {
  head.error = code;
  head.explanation = explanation;
  return HeadStatus::invalid;
}

// request-line = method SP request-target SP HTTP-version CRLF, split at
// runs of white space; two words (HTTP/0.9) are not served.
HeadStatus read_request_line(std::string_view line, RequestHead& head) {
  if (line.size() > MAX_LINE_BYTES) return refuse(head, 414, {});
  const Words words = split_words(without_line_end(line));
  if (words.count == 0) return refuse(head, 0, {});  // a blank line gets no answer
  if (words.count >= 3) {
    const std::optional<bool> modern = version_at_least_2(words.last);
    if (!modern) return refuse(head, 400, "Bad request version");
    if (*modern) return refuse(head, 505, "Invalid HTTP version");
  }
  if (words.count != 3) return refuse(head, 400, "Bad request syntax");
  head.method = words.word[0];
  head.target = one_leading_slash(words.word[1]);
  head.version = words.word[2];
  return HeadStatus::complete;
}

// field-line = field-name ":" OWS field-value; obs-fold = 1*( SP / HTAB )
// text. A line without a colon is no field, and nothing reads it; a fold of
// white space alone adds nothing.
void add_field(std::string_view line, RequestHead& head) {
  if (line.front() == ' ' || line.front() == '\t') {
    const std::size_t start = line.find_first_not_of(" \t");
    if (!head.fields.empty() && start != std::string_view::npos) {
      head.fields.push_back({{}, line.substr(start), true});
    }
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  head.fields.push_back({line.substr(0, colon), value, false});
}

}  // namespace

HeadStatus read_request_head(std::string_view bytes, bool ended, RequestHead& head) {
  head.method = head.target = head.version = head.explanation = {};
  head.fields.clear();
  head.length = 0;
  head.error = 0;

  std::size_t position = 0;
  const std::optional<std::string_view> first = next_line(bytes, position, ended);
  if (!first) return HeadStatus::incomplete;
  if (first->empty()) return refuse(head, 0, {});  // the client left without a word
  if (read_request_line(*first, head) == HeadStatus::invalid) return HeadStatus::invalid;

  for (std::size_t lines = 1;; ++lines) {
    const std::optional<std::string_view> raw = next_line(bytes, position, ended);
    if (!raw) return HeadStatus::incomplete;
    if (raw->size() > MAX_LINE_BYTES) return refuse(head, 431, "Line too long");
    if (lines > MAX_HEADER_LINES) return refuse(head, 431, "Too many headers");
    const std::string_view line = without_line_end(*raw);
    if (line.empty()) {
      head.length = position;
      return HeadStatus::complete;
    }
    add_field(line, head);
  }
}

}  // namespace http
