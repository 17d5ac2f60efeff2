// The agent under stress: started on a free 127.0.0.1 port with an empty
// ProgramData, sampled from /proc, killed at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net.h"

namespace stress {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Sample {
  long rss_kb = 0;
  long threads = 0;
  long fds = 0;
};

class Agent {
 public:
  // Keeps the sanitizer option variables of this process but drops the rest of its environment.
  // The child therefore sees only PATH, its port in ZPL_PORT and ProgramData pointing into the
  // temporary directory. The constructor returns only after the agent has written its first
  // output, or it ends this process through die.
  explicit Agent(const std::string& binary) {
    // mkdtemp rewrites the trailing XXXXXX inside pattern's own buffer, so root_ is taken from
    // pattern only after the call has filled it in.
    std::string pattern = (fs::temp_directory_path() / "zpl_stress_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    root_ = pattern;
    fs::create_directories(root_ / "exe");
    fs::create_directories(root_ / "ProgramData");
    const fs::path copy = root_ / "exe" / fs::path(binary).filename();
    fs::copy_file(binary, copy);  // no defaults file beside it
    port_ = free_port();
    // The environment is built from scratch: PATH, the chosen port and the empty ProgramData, plus
    // any sanitizer options this process has, so that instrumented builds keep their settings.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ZPL_PORT=" + std::to_string(port_),
                                    "ProgramData=" + (root_ / "ProgramData").string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    // envp holds pointers into the strings of env, so env must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = copy.string();
    char* argv[] = {program.data(), nullptr};
    int out[2];
    // Both ends are close-on-exec: the child gets the write end only through the dup2 onto
    // descriptor 1, which leaves that copy open across exec. Standard input becomes /dev/null.
    if (::pipe2(out, O_CLOEXEC) != 0) die("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      die("posix_spawn " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed just before this, so the pipe's end of file depends on the
    // child alone; a read of 0 then means the agent exited without writing.
    Fd out_read(out[0]);
    // The banner means the port is bound.
    pollfd p{out_read.get(), POLLIN, 0};
    char line[512];
    // A single read of up to 512 bytes: only the arrival of output matters, not its text. A
    // timeout after 30 s, an error or an end of file all end this process.
    if (::poll(&p, 1, 30000) <= 0 || ::read(out_read.get(), line, sizeof line) <= 0) {
      die("the agent wrote no banner");
    }
    // Keeping the read end open for the Agent's lifetime means the agent's later writes to its
    // standard output still have a reader.
    out_ = std::move(out_read);
  }
  // Kills with SIGKILL, then waits so the child is reaped. remove_all takes an error_code so a
  // failure to delete leaves the directory behind instead of throwing from a destructor.
  ~Agent() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // kill with signal 0 also succeeds on a zombie, so exited() is what tells a finished agent apart
  // from a running one.
  [[nodiscard]] bool alive() const { return ::kill(pid_, 0) == 0 && !exited(); }

  // Reads /proc/PID/status as whitespace-separated tokens, taking the number after each key.
  // Descriptors are counted by listing /proc/PID/fd, and an error stops the count quietly. Fields
  // stay 0 when the process is gone.
  [[nodiscard]] Sample sample() const {
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") status >> s.rss_kb;
      if (key == "Threads:") status >> s.threads;
    }
    std::error_code e;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", e);
         !e && it != fs::directory_iterator(); it.increment(e)) {
      ++s.fds;
    }
    return s;
  }

  // Waits until the agent is down to `threads` threads (its connections are
  // over), at most `limit`.
  Sample settle(long threads, std::chrono::milliseconds limit) const {
    // Samples every 50 ms and returns the last sample even when the limit runs out first, so
    // callers compare its counts themselves.
    const auto deadline = Clock::now() + limit;
    Sample s = sample();
    while (s.threads > threads && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      s = sample();
    }
    return s;
  }

 private:
  // A successful WNOHANG wait reaps the child, so this returns true only on the first call after
  // the agent has ended.
  [[nodiscard]] bool exited() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == pid_;
  }

  fs::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
  Fd out_;
};

}  // namespace stress
