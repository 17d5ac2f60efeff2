// The stress tool's printer: records every job, or plays one of the
// printer faults.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net.h"

namespace stress {

using namespace std::chrono_literals;

// Accepts on 127.0.0.1 and records what each connection delivered up to its
// end. Jobs name themselves ("^FDjob-N^FS"), so that each can be counted.
class Printer {
 public:
  enum class Mode {
    record,         // read everything until the agent's close
    close_at_once,  // close every connection as soon as it is accepted
    reset_mid_job,  // read a little, then reset (SO_LINGER 0)
    never_read,     // accept and leave alone until the printer goes
    accept_late,    // a full queue that frees after a while, then record
    never_accept,   // a full queue that never frees
  };

  explicit Printer(Mode mode) : mode_(mode) {
    const bool small_queue = mode == Mode::accept_late || mode == Mode::never_accept;
    listener_ = listen_loopback(small_queue ? 0 : 128, mode == Mode::never_read ? 4096 : 0);
    port_ = local_port(listener_.get());
    if (small_queue) fill_queue();
    if (mode != Mode::never_accept) thread_ = std::thread([this] { run(); });
  }
  ~Printer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::unique_lock lock(mutex_);
    readers_done_.wait(lock, [this] { return readers_ == 0; });
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::map<std::string, int> jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
  }
  [[nodiscard]] int connections() const { return connections_; }
  [[nodiscard]] int foreign() const {  // connections that brought bytes but no whole job
    std::lock_guard lock(mutex_);
    return foreign_;
  }

 private:
  // A backlog of 0 still queues one connection on Linux; fill it until an
  // attempt hangs, so that the agent's connect waits.
  void fill_queue() {
    for (int i = 0; i < 8; ++i) {
      Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in a = loopback(port_);
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd.get(), POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) return;
      fillers_.push_back(std::move(fd));
    }
    die("the printer's listen queue never filled");
  }

  void run() {
    if (mode_ == Mode::accept_late) {
      std::this_thread::sleep_for(2s);
      fillers_.clear();  // accepted below, they end at once
    }
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c.valid()) continue;
      ++connections_;
      switch (mode_) {
        case Mode::close_at_once:
          c.reset();
          break;
        case Mode::reset_mid_job: {
          char buffer[4096];
          (void)::recv(c.get(), buffer, sizeof buffer, 0);
          const linger hard{1, 0};
          ::setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          c.reset();
          break;
        }
        case Mode::never_read:
          held_.push_back(std::move(c));
          break;
        case Mode::record:
        case Mode::accept_late:
        case Mode::never_accept: {
          std::lock_guard lock(mutex_);
          ++readers_;
        }
          std::thread([this, fd = std::make_shared<Fd>(std::move(c))] {
            record(*fd);
            std::lock_guard lock(mutex_);
            if (--readers_ == 0) readers_done_.notify_all();
          }).detach();
          break;
      }
    }
  }

  void record(const Fd& c) {
    std::string bytes;
    char buffer[65536];
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      pollfd p{c.get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    std::lock_guard lock(mutex_);
    if (bytes.empty()) return;  // a probe
    // A job is "^XA^FDjob-<name>^FS" + padding + "^XZ".
    const std::size_t start = bytes.find("^FDjob-");
    const std::size_t end = bytes.find("^FS", start == std::string::npos ? 0 : start);
    if (!starts_with(bytes, "^XA^FDjob-") || end == std::string::npos || bytes.size() < 3 ||
        bytes.substr(bytes.size() - 3) != "^XZ") {
      ++foreign_;
      return;
    }
    const std::string name = bytes.substr(start + 7, end - start - 7);
    const std::size_t padding = bytes.size() - (end + 3) - 3;
    if (bytes.find_first_not_of('x', end + 3) != bytes.size() - 3 || padding != job_padding(name)) {
      ++foreign_;  // the job arrived changed
      return;
    }
    ++jobs_[name];
  }

 public:
  // Jobs vary in size with their name, from a few bytes to ~64 KB.
  static std::size_t job_padding(const std::string& name) {
    std::size_t h = 0;
    for (const char ch : name) h = h * 131 + static_cast<unsigned char>(ch);
    return h % 7 == 0 ? 65000 + h % 1000 : h % 3000;
  }
  static std::string job(const std::string& name) {
    return "^XA^FDjob-" + name + "^FS" + std::string(job_padding(name), 'x') + "^XZ";
  }

 private:
  Mode mode_;
  Fd listener_;
  int port_ = 0;
  std::vector<Fd> fillers_;
  std::vector<Fd> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable readers_done_;
  int readers_ = 0;
  std::map<std::string, int> jobs_;
  std::atomic<int> connections_{0};
  int foreign_ = 0;
};

}  // namespace stress
