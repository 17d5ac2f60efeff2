// The request body is read into one buffer sized from Content-Length:
// exactly the announced bytes (at most 524288), fewer when the client ends
// first, and nothing past them. The real Handler answers over a socketpair.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <thread>

#include "exchange.h"
#include "http/handler.h"
#include "http/server_base.h"
#include "platform/socket.h"

namespace {

constexpr std::size_t MAX_BODY = 524288;

http::PrinterDefaults no_defaults() { return {}; }
common::LoadedPolicy no_policy() { return {}; }
void no_note(http::Refusal, std::string_view) {}

const http::Agent AGENT{.version = "9.9.9",
                        .host = "127.0.0.1",
                        .port = 8787,
                        .max_body_bytes = MAX_BODY,
                        .request_timeout = std::chrono::seconds(30),
                        .printer_limits = {.connect = std::chrono::seconds(5),
                                           .send = std::chrono::seconds(5),
                                           .answer = std::chrono::seconds(5)},
                        .printer_defaults = no_defaults,
                        .policy = no_policy,
                        .note_refusal = no_note};

std::string exchange(const std::string& request) { return test_http::exchange(AGENT, request); }

std::string post(std::string_view announced, const std::string& body) {
  return "POST /elsewhere HTTP/1.1\r\nContent-Length: " + std::string(announced) + "\r\n\r\n" +
         body;
}

// "{" + spaces + "}", `size` bytes in all.
std::string empty_object(std::size_t size) { return "{" + std::string(size - 2, ' ') + "}"; }

TEST(Body, ReadUpToTheAnnouncedLengthAndTheCap) {
  constexpr std::string_view NOT_FOUND = "\r\n\r\nnot found";
  constexpr std::string_view NOT_OBJECT =
      "\r\n\r\ninvalid json: expected a JSON object, got a number";
  struct Case {
    const char* name;
    std::string request;
    std::string_view answer_end;
  };
  const Case cases[] = {
      // 0: nothing is read; the bytes after the head are no body.
      {"0 announced", post("0", "12"), NOT_FOUND},
      // 1: only "5" is read, not the "}" after it.
      {"1 announced", post("1", "5}"), NOT_OBJECT},
      {"524288 announced and sent", post("524288", empty_object(MAX_BODY)), NOT_FOUND},
      // Past the cap: the first 524288 bytes are the body; the 2 after it
      // would make it unreadable.
      {"524289 announced and sent", post("524289", empty_object(MAX_BODY) + "]]"), NOT_FOUND},
      {"a huge length announced", post("99999999999999999999", empty_object(MAX_BODY) + "]"),
       NOT_FOUND},
      // The client ends its side early: what came is the body.
      {"short body", post("524288", "{}"), NOT_FOUND},
      {"short body, not an object", post("10", "42"), NOT_OBJECT},
      {"no body at all", post("100", ""), NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(c.request);
    EXPECT_TRUE(answer.ends_with(c.answer_end)) << answer.substr(0, 200);
  }
}

TEST(InputStream, ReadTakesNothingPastTheCount) {
  test_http::Pair pair = test_http::socket_pair();
  pair.client.send_all("GET / HTTP/1.0\r\n\r\nbody!rest");
  http::InputStream in(pair.server);
  http::RequestHead head;
  ASSERT_EQ(in.read_head(head), http::HeadStatus::complete);
  EXPECT_EQ(head.method, "GET");
  // Partly from what the head's reading buffered, and nothing more.
  EXPECT_EQ(in.read(3).view(), "bod");
  EXPECT_EQ(in.read(2).view(), "y!");
  pair.client.send_all("MORE");
  EXPECT_EQ(in.read(6).view(), "restMO");
  char left[8];
  EXPECT_EQ(pair.server.receive(left, sizeof left), 2u);  // "RE" stayed in the socket
  EXPECT_EQ(std::string_view(left, 2), "RE");
  pair.client.shutdown_send();
  EXPECT_EQ(in.read(0).view(), "");
  EXPECT_EQ(in.read(5).view(), "");
}

}  // namespace
