// Stress run of the agent, for scripts/stress.sh; Linux, loopback only.
//
//   stress_tool AGENT [--short]
//
// Starts AGENT on a free 127.0.0.1 port with an empty ProgramData, and runs,
// against it and a recording printer of its own:
//   mixed    every route and malformed requests from 64 clients; every answer
//            checked; every job recorded by the printer exactly once
//   idle     idle connections held while /health answers; resident memory
//            and threads while they are open and after they are gone
//   soak     requests one after another from a few clients; resident memory,
//            threads and open descriptors sampled; growth reported
//   faults   printers that close at once, reset mid-job, never read, refuse,
//            accept late and never accept; each answer checked
// and prints one table. Exits 1 on any wrong answer, lost or doubled job or
// growth, 2 when it cannot run. A connection that the kernel resets before
// the agent has accepted it (its listen queue of 5 overflowed) is counted
// apart: the agent never saw that request, and a job so refused was not
// printed (checked).
//
// --short: a few thousand requests, under a minute, for CI.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"

using namespace stress;

namespace {

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s AGENT [--short]\n", argv[0]);
    return 2;
  }
  Settings settings;
  if (argc > 2 && std::string_view(argv[2]) == "--short") {
    settings.mixed_requests = 2000;
    settings.idle = 300;
    settings.idle_to_limit = false;
    settings.soak_requests = 2000;
    settings.fault_jobs = 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // One descriptor per idle connection, here and in the agent (inherited).
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const auto kernel_before = tcp_ext();
  const auto start = Clock::now();
  std::vector<Row> rows;
  {
    Agent agent(argv[1]);
    rows.push_back(check_mixed(agent, settings));
    rows.push_back(check_idle(agent, settings));
    rows.push_back(check_soak(agent, settings));
    rows.push_back(check_faults(agent, settings));
    if (!agent.alive()) {
      Row ended;
      ended.check = "agent still running";
      ended.wrong = 1;
      ended.ok = false;
      rows.push_back(ended);
    }
  }
  std::map<std::string, long> kernel;
  const auto kernel_after = tcp_ext();
  for (const char* name :
       {"ListenOverflows", "ListenDrops", "SyncookiesSent", "SyncookiesRecv", "SyncookiesFailed"}) {
    kernel[name] = kernel_after.count(name) ? kernel_after.at(name) - kernel_before.at(name) : 0;
  }
  print_table(rows, kernel);
  std::printf("%.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  // A closing line that test runs count: one per check of the table.
  const auto good = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.ok; });
  const auto bad = static_cast<long>(rows.size()) - good;
  std::printf("stress: %ld passed, %ld failed\n", static_cast<long>(good), bad);
  return bad == 0 ? 0 : 1;
}

}  // namespace

// The shared loopback helpers throw where a system call fails: the tool
// cannot run then.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "stress_tool: %s\n", failure.what());
    return 2;
  }
}
