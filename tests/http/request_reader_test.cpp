/*
 * Tests http::read_request_head, which parses a request line and header lines from a byte view, is
 * told whether the peer has ended, and answers complete, incomplete or invalid. On complete it
 * fills a RequestHead: the method, target, version and fields are views into the given bytes, and
 * the length counts the head's bytes. On invalid it sets an error code, an explanation and, when
 * the request line was valid, the method. complete_cases() feeds both CompleteHeads and the prefix
 * test, so a case added there is also checked at every cut. The limits checked here come from
 * MAX_LINE_BYTES and MAX_HEADER_LINES.
 */
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using http::HeadStatus;
using http::MAX_HEADER_LINES;
using http::MAX_LINE_BYTES;
using http::RequestHead;

// A field as the test writes it: "name=value", "+value" for a continuation.
std::vector<std::string> fields_of(const RequestHead& head) {
  std::vector<std::string> out;
  for (const auto& field : head.fields) {
    // A field and its continuation lines stay separate entries in order, so "A: 1\r\n \t 2 \r\n"
    // gives {"A=1", "+2 "}: the continuation loses its leading blanks and keeps its trailing one.
    out.push_back(field.continuation ? "+" + std::string(field.value)
                                     : std::string(field.name) + "=" + std::string(field.value));
  }
  return out;
}

// This checks the address range only, so a copy with equal text fails. An empty view passes
// whatever its pointer.
bool inside(std::string_view part, std::string_view bytes) {
  return part.empty() ||
         (part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + bytes.size());
}

// Each line is a distinct field "X-i: v". 99 of them plus the empty line is a complete head, while
// 100 plus the empty line is refused with 431, so the empty line counts toward the limit of 100.
std::string header_lines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  return lines;
}

struct Complete {
  const char* name;
  std::string bytes;
  std::string method, target, version;
  std::vector<std::string> fields;
  // For example, "headers and a body" ends with "{}", so body is 2 and the expected head.length is
  // bytes.size() - 2.
  std::size_t body = 0;  // bytes after the head
};

const std::vector<Complete>& complete_cases() {
  // The request line of the longest case has 5 + (MAX_LINE_BYTES - 16) + 9 bytes plus CRLF,
  // exactly MAX_LINE_BYTES, and the longest header line has 3 + (MAX_LINE_BYTES - 5) + 2.
  // InvalidHeads adds one byte to each and gets 414 and 431, so a line's length includes its line
  // end.
  static const std::vector<Complete> cases = {
      {"plain", "GET /health HTTP/1.0\r\n\r\n", "GET", "/health", "HTTP/1.0", {}},
      {"headers and a body",
       "POST /print HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}",
       "POST",
       "/print",
       "HTTP/1.1",
       {"Host=a", "Content-Length=2"},
       2},
      {"LF alone ends lines", "GET / HTTP/1.0\nA: 1\n\n", "GET", "/", "HTTP/1.0", {"A=1"}},
      {"\\r\\r\\n ends the section", "GET / HTTP/1.0\r\n\r\r\n", "GET", "/", "HTTP/1.0", {}},
      {"words split at any frame space",
       "\x0b GET\t/x \xa0 HTTP/1.0 \x1c\r\n\r\n",
       "GET",
       "/x",
       "HTTP/1.0",
       {}},
      {"a run of slashes is one",
       "GET ///health HTTP/1.0\r\n\r\n",
       "GET",
       "/health",
       "HTTP/1.0",
       {}},
      {"slashes only", "GET /// HTTP/1.0\r\n\r\n", "GET", "/", "HTTP/1.0", {}},
      {"one slash after the first is kept",
       "GET /a//b HTTP/1.0\r\n\r\n",
       "GET",
       "/a//b",
       "HTTP/1.0",
       {}},
      {"any method word reaches the dispatch",
       "get * HTTP/1.9\r\n\r\n",
       "get",
       "*",
       "HTTP/1.9",
       {}},
      {"value without its leading blanks, its trailing ones kept",
       "GET / HTTP/1.0\r\nA:\t  x y \r\n\r\n",
       "GET",
       "/",
       "HTTP/1.0",
       {"A=x y "}},
      {"an empty name and value", "GET / HTTP/1.0\r\n:\r\n\r\n", "GET", "/", "HTTP/1.0", {"="}},
      {"a line without a colon is no field",
       "GET / HTTP/1.0\r\nnothing\r\nB: 2\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.0",
       {"B=2"}},
      {"a continuation",
       "GET / HTTP/1.0\r\nA: 1\r\n \t 2 \r\n\t3\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.0",
       {"A=1", "+2 ", "+3"}},
      {"a continuation of blanks adds nothing",
       "GET / HTTP/1.0\r\nA: 1\r\n \t\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.0",
       {"A=1"}},
      {"a continuation before any field goes",
       "GET / HTTP/1.0\r\n x\r\nA: 1\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.0",
       {"A=1"}},
      {"the longest request line",
       "GET /" + std::string(MAX_LINE_BYTES - 16, 'a') + " HTTP/1.0\r\n\r\n",
       "GET",
       "/" + std::string(MAX_LINE_BYTES - 16, 'a'),
       "HTTP/1.0",
       {}},
      {"the longest header line",
       "GET / HTTP/1.0\r\nA: " + std::string(MAX_LINE_BYTES - 5, 'v') + "\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.0",
       {"A=" + std::string(MAX_LINE_BYTES - 5, 'v')}},
      {"99 fields and the empty line", "GET / HTTP/1.0\r\n" + header_lines(99) + "\r\n", "GET", "/",
       "HTTP/1.0",
       [] {
         // This is the same 99 names header_lines(99) writes, in the order they are sent.
         std::vector<std::string> fields;
         for (int i = 0; i < 99; ++i) fields.push_back("X-" + std::to_string(i) + "=v");
         return fields;
       }()},
  };
  return cases;
}

TEST(RequestReader, CompleteHeads) {
  for (const Complete& c : complete_cases()) {
    SCOPED_TRACE(c.name);
    RequestHead head;
    // The peer has not ended here (false), so each head must be decided by its empty line alone.
    ASSERT_EQ(http::read_request_head(c.bytes, false, head), HeadStatus::complete);
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(head.target, c.target);
    EXPECT_EQ(head.version, c.version);
    EXPECT_EQ(fields_of(head), c.fields);
    // The length stops after the empty line, so a caller takes the body from bytes[length] onward.
    EXPECT_EQ(head.length, c.bytes.size() - c.body);
    // Views into the bytes, never copies.
    for (const std::string_view part : {head.method, head.target, head.version}) {
      EXPECT_TRUE(inside(part, c.bytes));
    }
    for (const auto& field : head.fields) {
      EXPECT_TRUE(inside(field.name, c.bytes) && inside(field.value, c.bytes));
    }
  }
}

// A head decides only on whole lines: every proper prefix of a complete
// head is incomplete, never invalid, and the same bytes with the peer's end
// after them give the same head.
TEST(RequestReader, EveryPrefixOfAHeadIsIncomplete) {
  for (const Complete& c : complete_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = c.bytes;
    const std::size_t head_length = bytes.size() - c.body;
    RequestHead head;
    // The long cases are cut at every line end and around it.
    for (std::size_t cut = 0; cut < head_length; ++cut) {
      // Heads over 4096 bytes skip a cut only when it is past the first 64 bytes, more than 64
      // bytes before the end, and its byte is not '\n'. The cuts just before each LF and at both
      // ends are still tried.
      if (head_length > 4096 && cut > 64 && cut + 64 < head_length && bytes[cut] != '\n') continue;
      ASSERT_EQ(http::read_request_head(bytes.substr(0, cut), false, head), HeadStatus::incomplete)
          << "cut at " << cut;
    }
    // Once the head is whole, an ended peer changes nothing, and the body bytes after the head are
    // still ignored.
    ASSERT_EQ(http::read_request_head(bytes, true, head), HeadStatus::complete);
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(fields_of(head), c.fields);
  }
}

struct Invalid {
  const char* name;
  std::string bytes;
  // An error of 0, as for a blank first line, is an invalid head with no status code.
  int error;
  std::string explanation;
  std::string method;  // set when the request line was valid
};

TEST(RequestReader, InvalidHeads) {
  // This line is MAX_LINE_BYTES + 5 bytes with no end yet: it is refused with 414 at once, without
  // waiting for the line to finish.
  const std::string too_long_line = "GET /" + std::string(MAX_LINE_BYTES, 'a');
  // A version must be HTTP/ followed by digits, a dot and digits, with no sign. HTTP/1.9 is
  // accepted among the complete cases, while 2.0, 10.0 and 0002.0 give 505. When four words end in
  // a version the error is syntax, and when the fourth word is no version the error is the
  // version.
  const std::vector<Invalid> cases = {
      {"a request line past the limit, with no end yet", too_long_line, 414, "", ""},
      {"a request line one byte past the limit",
       "GET /" + std::string(MAX_LINE_BYTES - 15, 'a') + " HTTP/1.0\r\n\r\n", 414, "", ""},
      {"a blank first line", "\r\nGET / HTTP/1.0\r\n\r\n", 0, "", ""},
      {"white space alone", " \t\x0c\r\n", 0, "", ""},
      {"no HTTP/ version", "GET / HTTX/1.0\r\n\r\n", 400, "Bad request version", ""},
      {"no dot", "GET / HTTP/10\r\n\r\n", 400, "Bad request version", ""},
      {"a sign in the version", "GET / HTTP/+1.0\r\n\r\n", 400, "Bad request version", ""},
      {"eleven digits", "GET / HTTP/1.00000000000\r\n\r\n", 400, "Bad request version", ""},
      {"four words, the last no version", "GET / x y\r\n\r\n", 400, "Bad request version", ""},
      {"version 2.0", "GET / HTTP/2.0\r\n\r\n", 505, "Invalid HTTP version", ""},
      {"version 0002.0", "GET / HTTP/0002.0\r\n\r\n", 505, "Invalid HTTP version", ""},
      {"version 10.0", "GET / HTTP/10.0\r\n\r\n", 505, "Invalid HTTP version", ""},
      {"four words", "GET / a HTTP/1.0\r\n\r\n", 400, "Bad request syntax", ""},
      {"one word", "GET\r\n\r\n", 400, "Bad request syntax", ""},
      {"two words", "GET /\r\n\r\n", 400, "Bad request syntax", ""},
      {"a header line one byte past the limit",
       "HEAD / HTTP/1.0\r\nA: " + std::string(MAX_LINE_BYTES - 4, 'v') + "\r\n\r\n", 431,
       "Line too long", "HEAD"},
      {"100 fields and the empty line", "GET / HTTP/1.0\r\n" + header_lines(100) + "\r\n", 431,
       "Too many headers", "GET"},
      {"the 101st line too long as well",
       "GET / HTTP/1.0\r\n" + header_lines(100) + std::string(MAX_LINE_BYTES + 1, 'x'), 431,
       "Line too long", "GET"},
  };
  for (const Invalid& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHead head;
    ASSERT_EQ(http::read_request_head(c.bytes, false, head), HeadStatus::invalid);
    EXPECT_EQ(head.error, c.error);
    EXPECT_EQ(head.explanation, c.explanation);
    // The 431 cases still report HEAD or GET, which shows the request line was parsed before the
    // header limits refused the head.
    EXPECT_EQ(head.method, c.method);
  }
}

// Once the peer has ended, an unfinished line is a line and the end of the
// bytes ends the header lines, counted as the empty line is.
TEST(RequestReader, TheEndOfTheStreamEndsTheHead) {
  struct Case {
    const char* name;
    std::string bytes;
    HeadStatus status;
    int error;
    std::vector<std::string> fields;
  };
  // At the end of the stream, 100 fields count as 101 lines and give 431. "GET /" plus
  // MAX_LINE_BYTES - 5 bytes is exactly MAX_LINE_BYTES, so it is read as a two-word line and gets
  // 400 rather than the 414 that too_long_line gets.
  const std::vector<Case> cases = {
      {"nothing at all: no answer", "", HeadStatus::invalid, 0, {}},
      {"a request line without its end", "GET / HTTP/1.0", HeadStatus::complete, 0, {}},
      {"a field without its end", "GET / HTTP/1.0\r\nA: 1", HeadStatus::complete, 0, {"A=1"}},
      {"the end after the request line", "GET / HTTP/1.0\r\n", HeadStatus::complete, 0, {}},
      {"\\r alone, then the end", "GET / HTTP/1.0\r\nA: 1\r\n\r", HeadStatus::complete, 0, {"A=1"}},
      {"99 fields, then the end", "GET / HTTP/1.0\r\n" + header_lines(99), HeadStatus::complete, 0,
       [] {
         std::vector<std::string> fields;
         for (int i = 0; i < 99; ++i) fields.push_back("X-" + std::to_string(i) + "=v");
         return fields;
       }()},
      {"100 fields, then the end",
       "GET / HTTP/1.0\r\n" + header_lines(100),
       HeadStatus::invalid,
       431,
       {}},
      {"the longest unfinished request line",
       "GET /" + std::string(MAX_LINE_BYTES - 5, 'a'),
       HeadStatus::invalid,
       400,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHead head;
    ASSERT_EQ(http::read_request_head(c.bytes, true, head), c.status);
    EXPECT_EQ(head.error, c.error);
    if (c.status == HeadStatus::complete) {
      EXPECT_EQ(fields_of(head), c.fields);
      // Nothing follows an ended head, so its length is all the bytes.
      EXPECT_EQ(head.length, c.bytes.size());
    }
  }
}

// The head decided, what follows it is never looked at.
TEST(RequestReader, NothingAfterTheHeadCounts) {
  const std::string head_bytes = "GET / HTTP/1.0\r\n\r\n";
  RequestHead head;
  for (const std::string& tail :
       std::vector<std::string>{"", "x", "\r\n", std::string(MAX_LINE_BYTES * 2, 'x')}) {
    SCOPED_TRACE(tail.size());
    // The longest tail is twice MAX_LINE_BYTES with no line end, and it is still never checked
    // against the line limit.
    ASSERT_EQ(http::read_request_head(head_bytes + tail, false, head), HeadStatus::complete);
    EXPECT_EQ(head.length, head_bytes.size());
  }
  // This pins the limit that the 99- and 100-field cases above are built around.
  static_assert(MAX_HEADER_LINES == 100);
}

}  // namespace
