// One request through the real Handler over a socketpair, for the tests
// that hand it an http::Agent of their own.
#pragma once

#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "http/handler.h"
#include "platform/socket.h"

namespace test_http {

struct Pair {
  platform::Socket client;
  platform::Socket server;
};

inline Pair socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {platform::Socket(fds[0]), platform::Socket(fds[1])};
}

// Sends `request` (then ends the sending side) while a Handler with `agent`
// answers; returns everything the handler wrote.
inline std::string exchange(const http::Agent& agent, const std::string& request) {
  Pair pair = socket_pair();
  std::thread handler([&pair, &agent] {
    http::Handler(pair.server, agent).handle();
    // As the listener does: end the answer, then drop what the client still
    // sends, so that the close does not reset the answer away.
    pair.server.shutdown_send();
    char sink[16384];
    try {
      while (pair.server.receive(sink, sizeof sink) > 0) {
      }
    } catch (const std::exception&) {
    }
    pair.server.close();
  });
  std::thread sender([&pair, &request] {
    try {
      pair.client.send_all(request);
    } catch (const std::exception&) {
      // The handler stopped reading: what it did not take is dropped.
    }
    pair.client.shutdown_send();
  });
  std::string answer;
  char buffer[16384];
  while (const std::size_t n = pair.client.receive(buffer, sizeof buffer)) answer.append(buffer, n);
  sender.join();
  handler.join();
  return answer;
}

}  // namespace test_http
