// The idle check: connections that send nothing, held while /health answers.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checks.h"

namespace stress {

using namespace std::chrono_literals;

namespace {

// Opens `count` connections that send nothing, 4 at a time, each batch
// once the agent has taken the one before (a thread per connection): more
// than 5 waiting would overflow its listen queue, and a connection that the
// kernel then refuses while it is silent is one that the agent never holds.
std::vector<Fd> open_idle(const Agent& agent, int count) {
  const long base = agent.sample().threads;
  std::vector<Fd> idle;
  while (static_cast<int>(idle.size()) < count) {
    for (int k = 0; k < 4 && static_cast<int>(idle.size()) < count; ++k) {
      Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a = loopback(agent.port());
      if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return idle;
      }
      idle.push_back(std::move(fd));
    }
    const auto deadline = Clock::now() + 2s;
    while (agent.sample().threads < base + static_cast<long>(idle.size()) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  return idle;
}

}  // namespace

Row check_idle(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "idle (" + std::to_string(settings.idle) + " held)";
  const Sample before = agent.settle(1, 10s);
  std::vector<Fd> idle = open_idle(agent, settings.idle);
  if (static_cast<int>(idle.size()) != settings.idle) {
    row.ok = false;
    row.notes.push_back("only " + std::to_string(idle.size()) + " idle connections opened");
  }
  // Let the agent accept them all (a burst waits out listen-queue retries).
  Sample during = agent.sample();
  for (int i = 0; i < 400 && during.threads < before.threads + static_cast<long>(idle.size());
       ++i) {
    std::this_thread::sleep_for(50ms);
    during = agent.sample();
  }
  const std::string health = health_body(agent.port());
  for (int i = 0; i < 20; ++i) {
    ++row.requests;
    const Exchange x = exchange(agent.port(), "GET /health HTTP/1.0\r\n\r\n", 10s);
    if (x.outcome == Outcome::kernel_reset) {
      ++row.kernel_resets;
    } else if (x.outcome != Outcome::answered) {
      ++row.wrong;
      row.notes.push_back("/health while idle connections are held: " + x.detail);
    } else if (const std::string why = check_agent(x.response, 200, "application/json", health);
               !why.empty()) {
      ++row.wrong;
      row.notes.push_back("/health while idle connections are held: " + why);
    }
  }
  if (settings.idle_to_limit) {
    // The agent ends each idle connection once its request time limit is over.
    const auto start = Clock::now();
    std::size_t dropped = 0;
    for (const Fd& fd : idle) {
      pollfd p{fd.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, remaining_ms(start + 45s));
      char byte;
      if (ready != 1) continue;
      const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
      if (n == 0) {
        ++dropped;
      } else if (n < 0 && errno == ECONNRESET) {
        ++row.kernel_resets;  // never accepted: the agent did not hold it
      }
    }
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    if (dropped != idle.size()) {
      row.ok = false;
      row.notes.push_back(std::to_string(idle.size() - dropped) +
                          " idle connections not dropped in 45 s");
    }
    row.jobs = std::to_string(dropped) + " dropped by the agent (" +
               std::to_string(static_cast<int>(waited)) + " s)";
  }
  idle.clear();
  const Sample after = agent.settle(before.threads, 15s);
  row.memory = resources(before) + " -> " + resources(during) + " -> " + resources(after);
  if (after.threads > before.threads || after.fds > before.fds) {
    row.ok = false;
    row.notes.push_back("threads or descriptors left after the idle connections closed");
  }
  if (row.wrong) row.ok = false;
  return row;
}

}  // namespace stress
