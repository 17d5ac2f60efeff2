// The request frame: limits and malformed requests, one request per
// connection, and clients that misbehave. After every bad request a good
// one must still be served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "fixture.h"

namespace bb {
namespace {

void expect_still_serving(const Agent& agent) {
  expect_agent_response(get(agent.port(), "/health"), "HTTP/1.0 200 OK", "application/json",
                        health_body("127.0.0.1", agent.port()));
}

// `code` 200: the health payload; else the standard error response with
// that code. Either way a good request must still be served afterwards.
void expect_health_or_error(const Agent& agent, const Reply& reply, int code) {
  if (code == 200) {
    expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                          health_body("127.0.0.1", agent.port()));
  } else {
    expect_standard_error(reply, code);
  }
  expect_still_serving(agent);
}

// No failure report, and nothing on standard output but the banner.
void expect_quiet_end(Agent& agent) {
  expect_no_failure_report(agent);
  EXPECT_EQ(agent.out_lines().size(), 1u) << agent.out();
}

// A GET of the health route whose request line is exactly `size` bytes,
// CR LF included.
std::string request_line_of(std::size_t size) {
  const std::string head = "GET /health?";
  const std::string tail = " HTTP/1.0\r\n";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::string header_line_of(std::size_t size) {
  const std::string head = "X-Pad: ";
  return head + std::string(size - head.size() - 2, 'y') + "\r\n";
}

std::string with_headers(std::size_t count) {
  std::string request = "GET /health HTTP/1.0\r\n";
  for (std::size_t i = 0; i < count; ++i) request += "X-H" + std::to_string(i) + ": v\r\n";
  return request + "\r\n";
}

TEST(Frame, RequestLineAndHeaderLimits) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  struct Case {
    const char* name;
    std::string request;
    int code;  // 200: served as health
  };
  const Case cases[] = {
      {"request line of 65536 bytes", request_line_of(65536) + "\r\n", 200},
      {"request line of 65537 bytes", request_line_of(65537) + "\r\n", 414},
      {"header line of 65536 bytes", "GET /health HTTP/1.0\r\n" + header_line_of(65536) + "\r\n",
       200},
      {"header line of 65537 bytes", "GET /health HTTP/1.0\r\n" + header_line_of(65537) + "\r\n",
       431},
      {"99 headers and the empty line", with_headers(99), 200},
      {"100 headers and the empty line", with_headers(100), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = send_request(agent.port(), c.request);
    expect_health_or_error(agent, reply, c.code);
  }
  expect_quiet_end(agent);
}

TEST(Frame, MalformedRequestLines) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  struct Case {
    const char* request;
    int code;  // 200: served as health
  };
  const Case cases[] = {
      {"GET /health HTTP/1\r\n\r\n", 400},
      {"GET /health HTTP/a.b\r\n\r\n", 400},
      {"GET /health HTTP/1.1.1\r\n\r\n", 400},
      {"GET /health http/1.0\r\n\r\n", 400},
      {"GET /health HTTP/11111111111.1\r\n\r\n", 400},
      {"GET /health HTTP/1.11111111111\r\n\r\n", 400},
      {"GET /health HTTP/0000000001.0000000001\r\n\r\n", 200},
      {"GET /health HTTP/2.0\r\n\r\n", 505},
      {"GET /health HTTP/3.1\r\n\r\n", 505},
      // The version is tested before the number of words.
      {"GET /health extra HTTP/2.0\r\n\r\n", 505},
      {"GET /health extra HTTP/1.0\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"GET /health\r\n\r\n", 400},
      {"PUT /health HTTP/1.0\r\n\r\n", 501},
      {"DELETE /health HTTP/1.0\r\n\r\n", 501},
      {"PATCH /health HTTP/1.0\r\n\r\n", 501},
      {"get /health HTTP/1.0\r\n\r\n", 501},
      {"Get /health HTTP/1.0\r\n\r\n", 501},
      // White space runs split words; a tab is white space.
      {"GET  /health\tHTTP/1.0\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = send_request(agent.port(), c.request);
    expect_health_or_error(agent, reply, c.code);
  }
  expect_quiet_end(agent);
}

// Header lines that a careless parser trips over: each request is still
// answered, and nothing escapes the frame to the failure report.
TEST(Frame, OddHeaderLinesAreServed) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const char* cases[] = {
      "GET /health HTTP/1.0\r\nA: b\r\n \r\n\r\n",      // a fold of white space only
      "GET /health HTTP/1.0\r\nA: b\r\n\tc\r\n\r\n",    // a real fold
      "GET /health HTTP/1.0\r\n folded first\r\n\r\n",  // a fold with nothing before it
      "GET /health HTTP/1.0\r\nno colon here\r\n\r\n",
      "GET /health HTTP/1.0\r\nA: b\r\r\n",  // CR CR LF ends the section
      "GET /health HTTP/1.0\r\n\r",          // a bare CR, then the client's end
  };
  for (const char* request : cases) {
    SCOPED_TRACE(request);
    const Reply reply = send_request(agent.port(), request, SendOptions{.shutdown_write = true});
    expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                          health_body("127.0.0.1", agent.port()));
  }
  expect_quiet_end(agent);
}

TEST(Frame, EmptyFirstLineOrNothingGetsNoResponse) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"empty line", "\r\n"},
      {"bare LF", "\n"},
      {"spaces only", "     \r\n"},
      {"nothing, then the client's end", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply =
        send_request(agent.port(), c.request, SendOptions{.shutdown_write = true, .timeout = 20s});
    EXPECT_TRUE(reply.ended);
    EXPECT_EQ(reply.raw, "");
    expect_still_serving(agent);
  }
  expect_quiet_end(agent);
}

TEST(Frame, OneResponsePerConnectionEvenForKeepAlive) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const std::string first =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  const std::string second = "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const Reply reply = send_request(agent.port(), first + second);
  expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                        health_body("127.0.0.1", agent.port()));
  EXPECT_EQ(reply.raw.find("HTTP/1.", 1), std::string::npos) << "a second response came";
  expect_quiet_end(agent);
}

TEST(Frame, RequestTrickledByteByByteIsServed) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const Reply reply = send_request(agent.port(), "GET /health HTTP/1.0\r\nX-A: b\r\n\r\n",
                                   SendOptions{.piece = 1, .pause = 15ms});
  expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                        health_body("127.0.0.1", agent.port()));
  expect_quiet_end(agent);
}

TEST(Frame, ClientThatLeavesEarlyHurtsNoOne) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  for (int i = 0; i < 5; ++i) {
    send_and_close(agent.port(), "GET /health HTTP/1.0\r\n\r\n");
    send_and_close(agent.port(), "GET /health HTTP/1.0\r\n");  // mid-request
    send_and_close(agent.port(), "OPTIONS / HTTP/1.0\r\n\r\n");
  }
  expect_still_serving(agent);
  expect_quiet_end(agent);
}

TEST(Frame, ExpectHeaderGetsNoInterimResponse) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  const Reply reply =
      send_request(agent.port(), "GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n");
  expect_agent_response(reply, "HTTP/1.0 200 OK", "application/json",
                        health_body("127.0.0.1", agent.port()));
  expect_quiet_end(agent);
}

// The request time limit (30 s) bounds each wait, not the request. Takes 40 s, so it
// runs only when ZPL_BB_SLOW is set; its three clients share the wait.
TEST(Frame, ThirtySecondLimitPerWait) {
  if (std::getenv("ZPL_BB_SLOW") == nullptr) GTEST_SKIP() << "set ZPL_BB_SLOW=1 to run (40 s)";
  Agent agent;
  ASSERT_TRUE(agent.start());
  // Sends nothing: dropped without a response.
  Fd idle = connect_loopback(agent.port());
  // Announces more body than it sends and keeps its side open.
  Fd short_body = connect_loopback(agent.port());
  ASSERT_TRUE(
      send_all(short_body.get(), "POST /print HTTP/1.0\r\nContent-Length: 100\r\n\r\n{\"ip\""));
  // Trickles its request with 20-second gaps.
  Fd trickle = connect_loopback(agent.port());
  ASSERT_TRUE(send_all(trickle.get(), "GET /health HTTP/1.0\r\n"));
  const auto started = Clock::now();

  std::this_thread::sleep_for(20s);
  ASSERT_TRUE(send_all(trickle.get(), "X-Slow: 1\r\n"));
  const Reply idle_reply = read_reply(idle.get(), 25s);
  EXPECT_TRUE(idle_reply.ended);
  EXPECT_EQ(idle_reply.raw, "");
  EXPECT_GE(Clock::now() - started, 29s);
  const Reply short_reply = read_reply(short_body.get(), 5s);
  expect_agent_response(short_reply, "HTTP/1.0 400 Bad Request", "text/plain", short_reply.body);
  EXPECT_EQ(short_reply.body.rfind("invalid json: ", 0), 0u) << short_reply.body;

  std::this_thread::sleep_until(started + 40s);
  ASSERT_TRUE(send_all(trickle.get(), "\r\n"));
  expect_agent_response(read_reply(trickle.get()), "HTTP/1.0 200 OK", "application/json",
                        health_body("127.0.0.1", agent.port()));
  expect_quiet_end(agent);
}

}  // namespace
}  // namespace bb
