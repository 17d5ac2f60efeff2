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
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- small owners and sockets ----------------------------------------------

class Fd {
 public:
  // -1 means empty, and an empty Fd closes nothing.
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // A move leaves the source at -1, so only one Fd ever closes a given descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Closes the descriptor held so far before taking the other's. The self check keeps `a =
  // std::move(a)` from closing its own descriptor.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes at most once and marks the Fd empty, so a second reset or a reset after a move does
  // nothing.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Prints the failed step with errno's text and ends with status 2, the tool's "cannot run".
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stress_tool: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Any receive buffer size is set on the listener before bind and listen. The never_read printer
// and unread_capacity pass 4096 here.
Fd listen_loopback(int backlog, int receive_buffer = 0) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) die("socket");
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  if (::listen(fd.get(), backlog) != 0) die("listen");
  return fd;
}

// Reads back the port that bind chose, in host order.
int local_port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) die("getsockname");
  return ntohs(a.sin_port);
}

// Returns a port that was free at that moment. The socket closes on return, so nothing listens on
// the port afterwards.
int free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  return local_port(fd.get());
}

// Clamped at zero, so a passed deadline makes poll return at once instead of blocking.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// ---- the client ---------------------------------------------------------------

enum class Outcome {
  answered,      // the connection ended after some bytes (judge them)
  kernel_reset,  // reset with nothing received: the agent never accepted it
  failed,        // no connection, a time-out, or a reset after bytes
};

struct Exchange {
  Outcome outcome = Outcome::failed;
  std::string response;
  std::string detail;
};

// One request on a fresh connection: send everything, end the sending side,
// read to the end. Bounded by `limit` as a whole.
Exchange exchange(int port, std::string_view request, std::chrono::milliseconds limit = 40s) {
  // The outcome starts as failed. Only a reset with nothing received or a clean end of the answer
  // change it.
  Exchange result;
  const auto deadline = Clock::now() + limit;
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    result.detail = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // SO_SNDTIMEO gets whole seconds of `limit` and bounds each blocking send. The reads below use
  // the deadline instead.
  const timeval tv{static_cast<time_t>(limit.count() / 1000), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // ECONNRESET at connect is counted as the kernel refusing the connection, not as a wrong
    // answer.
    result.outcome = errno == ECONNRESET ? Outcome::kernel_reset : Outcome::failed;
    result.detail = std::string("connect: ") + std::strerror(errno);
    return result;
  }
  // Loops because send may take part of the bytes. The shutdown after the loop tells the agent the
  // request is over.
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the agent may answer before it takes every byte
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd.get(), SHUT_WR);
  char buffer[65536];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    // Polls with what is left of the one deadline, so the whole exchange stays within `limit`
    // however the bytes arrive.
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.detail = "no end of the answer in time";
      return result;
    }
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      result.response.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as the kernel's only when no byte has come. After some bytes it falls to the
    // failure below.
    if (n < 0 && errno == ECONNRESET && result.response.empty()) {
      result.outcome = Outcome::kernel_reset;
      result.detail = "reset before any byte";
      return result;
    }
    if (n < 0) {
      result.detail = std::string("recv: ") + std::strerror(errno);
      return result;
    }
    // recv returned 0: the agent closed after answering.
    result.outcome = Outcome::answered;
    return result;
  }
}

// The status line, the header lines without their CRLF in arrival order, and the body as received.
struct Response {
  std::string status_line;
  std::vector<std::string> headers;
  std::string body;
};

// For "S\r\nA: b\r\n\r\nB", end is 7. The loop takes "S" as the status line and "A: b" as the one
// header, stops at begin 9, and the body is "B". No blank line gives nullopt.
std::optional<Response> parse(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  Response r;
  r.body = raw.substr(end + 4);
  std::size_t begin = 0;
  bool first = true;
  while (begin < end + 2) {
    const std::size_t e = raw.find("\r\n", begin);
    std::string line = raw.substr(begin, e - begin);
    if (first) {
      r.status_line = std::move(line);
      first = false;
    } else {
      r.headers.push_back(std::move(line));
    }
    begin = e + 2;
  }
  return r;
}

// The headers an answer of the agent's own ends with.
const std::vector<std::string>& cors_tail() {
  // Exactly these lines in this order. check_agent requires every agent answer to end with the
  // whole list.
  static const std::vector<std::string> tail = {
      "Access-Control-Allow-Origin: *",
      "Access-Control-Allow-Headers: Content-Type, Access-Control-Request-Private-Network, "
      "Access-Control-Request-Local-Network",
      "Access-Control-Allow-Methods: POST, GET, OPTIONS, HEAD",
      "Access-Control-Allow-Private-Network: true",
      "Access-Control-Allow-Local-Network: true",
      "Connection: close"};
  return tail;
}

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// An empty string when the answer is the agent's own with this status,
// content type and body (body_prefix: the body starts with it); else what
// differs.
std::string check_agent(const std::string& raw, int status, std::string_view type,
                        std::string_view body, bool body_prefix = false,
                        std::optional<std::size_t> content_length = std::nullopt) {
  const std::optional<Response> r = parse(raw);
  if (!r) return "no complete head";
  // Compares only "HTTP/1.0", the code and the space after it. The reason phrase is free.
  if (!starts_with(r->status_line, "HTTP/1.0 " + std::to_string(status) + " ")) {
    return "status line '" + r->status_line + "'";
  }
  std::size_t i = 0;
  // Server and Date change between answers, so only their names and places are fixed. Three
  // headers at least make index 2 safe to read.
  if (r->headers.size() < 3 || !starts_with(r->headers[0], "Server: ") ||
      !starts_with(r->headers[1], "Date: ")) {
    return "no Server and Date";
  }
  i = 2;
  if (r->headers[i++] != "Content-Type: " + std::string(type)) return "Content-Type";
  if (content_length) {
    if (i >= r->headers.size() ||
        r->headers[i++] != "Content-Length: " + std::to_string(*content_length)) {
      return "Content-Length";
    }
  }
  // Whatever follows Content-Type, or Content-Length when one is expected, must be the CORS tail
  // exactly, with nothing added or left out.
  if (std::vector<std::string>(r->headers.begin() + static_cast<std::ptrdiff_t>(i),
                               r->headers.end()) != cors_tail()) {
    return "CORS header set";
  }
  // With body_prefix only the start is compared, as for "invalid json: " whose rest varies.
  if (body_prefix ? !starts_with(r->body, body) : r->body != body) {
    return "body '" + r->body.substr(0, 80) + "'";
  }
  return {};
}

// Judges the error answers that come from the HTTP facility, not from the agent's own routes.
std::string check_standard_error(const std::string& raw, int status, bool head = false) {
  const std::optional<Response> r = parse(raw);
  if (!r) return "no complete head";
  if (!starts_with(r->status_line, "HTTP/1.0 " + std::to_string(status) + " ")) {
    return "status line '" + r->status_line + "'";
  }
  // Exactly five headers. The first two are not inspected, and the last three are fixed.
  if (r->headers.size() != 5 || r->headers[2] != "Connection: close" ||
      r->headers[3] != "Content-Type: text/html;charset=utf-8" ||
      !starts_with(r->headers[4], "Content-Length: ")) {
    return "headers of a standard error";
  }
  // HEAD needs an empty body and any Content-Length value. GET needs the value to equal the body's
  // byte count.
  if (head ? !r->body.empty()
           : r->headers[4] != "Content-Length: " + std::to_string(r->body.size())) {
    return "body and Content-Length";
  }
  return {};
}

// ---- the recording printer ---------------------------------------------------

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

  // Listens, learns the port, fills the queue in the two full-queue modes before any accept thread
  // exists, then starts the accept thread in every mode except never_accept.
  explicit Printer(Mode mode) : mode_(mode) {
    const bool small_queue = mode == Mode::accept_late || mode == Mode::never_accept;
    // Backlog 0 for the full-queue modes and 128 otherwise. The 4096-byte receive buffer applies
    // only to never_read, so that the system holds fewer unread bytes.
    listener_ = listen_loopback(small_queue ? 0 : 128, mode == Mode::never_read ? 4096 : 0);
    port_ = local_port(listener_.get());
    if (small_queue) fill_queue();
    if (mode != Mode::never_accept) thread_ = std::thread([this] { run(); });
  }
  // The accept loop sees stop_ within its 100 ms poll. The join is followed by a wait for the
  // detached readers, each ending at the peer's close, an error or its 30 s deadline; they use
  // `this`, so this wait keeps the members alive until they finish.
  ~Printer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::unique_lock lock(mutex_);
    readers_done_.wait(lock, [this] { return readers_ == 0; });
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // A copy taken under the lock, so callers can look while readers still add jobs.
  [[nodiscard]] std::map<std::string, int> jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
  }
  // Counts every accepted connection, including probes and, in accept_late, the fillers.
  [[nodiscard]] int connections() const { return connections_; }
  [[nodiscard]] int foreign() const {  // connections that brought bytes but no whole job
    std::lock_guard lock(mutex_);
    return foreign_;
  }

 private:
  // A backlog of 0 still queues one connection on Linux; fill it until an
  // attempt hangs, so that the agent's connect waits.
  void fill_queue() {
    // Nonblocking connects. Writable within 300 ms means the handshake completed and the
    // connection sits in the queue. A time-out means the kernel no longer completes handshakes, so
    // the queue is full. Eight completions without a hang stop the tool.
    for (int i = 0; i < 8; ++i) {
      Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in a = loopback(port_);
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd.get(), POLLOUT, 0};
      // The attempt that hung is closed on return, and only completed ones stay in fillers_.
      if (::poll(&p, 1, 300) == 0) return;
      fillers_.push_back(std::move(fd));
    }
    die("the printer's listen queue never filled");
  }

  void run() {
    // The agent's connects made during these 2 s wait in the kernel. Once the fillers close, the
    // loop accepts them, reads nothing from them (record skips them), and then accepts and records
    // the agent's.
    if (mode_ == Mode::accept_late) {
      std::this_thread::sleep_for(2s);
      fillers_.clear();  // accepted below, they end at once
    }
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      // The 100 ms poll lets the loop notice stop_ without an accept blocking.
      if (::poll(&p, 1, 100) <= 0) continue;
      Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c.valid()) continue;
      ++connections_;
      switch (mode_) {
        case Mode::close_at_once:
          c.reset();
          break;
        // One read of up to 4096 bytes, then a zero linger time makes the close send a reset while
        // the agent is still sending the job.
        case Mode::reset_mid_job: {
          char buffer[4096];
          (void)::recv(c.get(), buffer, sizeof buffer, 0);
          const linger hard{1, 0};
          ::setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          c.reset();
          break;
        }
        // Held open until the printer is destroyed. Only the accept thread touches held_, and the
        // destructor joins it first.
        case Mode::never_read:
          held_.push_back(std::move(c));
          break;
        case Mode::record:
        case Mode::accept_late:
        // readers_ rises before the reader starts, so the destructor cannot see zero between the
        // accept and the thread's start.
        case Mode::never_accept: {
          std::lock_guard lock(mutex_);
          ++readers_;
        }
          // The reader owns the connection through the shared pointer and closes it when it
          // finishes. The last reader to finish wakes the destructor.
          std::thread([this, fd = std::make_shared<Fd>(std::move(c))] {
            record(*fd);
            std::lock_guard lock(mutex_);
            if (--readers_ == 0) readers_done_.notify_all();
          }).detach();
          break;
      }
    }
  }

  // Reads until the peer ends the connection, an error occurs, or 30 s pass. Each poll waits at
  // most 200 ms, so the deadline is checked.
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
    // jobs_ and foreign_ are shared by all readers, hence the lock. A connection that brought
    // nothing is neither a job nor foreign.
    std::lock_guard lock(mutex_);
    if (bytes.empty()) return;  // a probe
    // A job is "^XA^FDjob-<name>^FS" + padding + "^XZ".
    const std::size_t start = bytes.find("^FDjob-");
    const std::size_t end = bytes.find("^FS", start == std::string::npos ? 0 : start);
    // The job must start with the header, contain an "^FS" after the name and end with "^XZ";
    // anything else is foreign.
    if (!starts_with(bytes, "^XA^FDjob-") || end == std::string::npos || bytes.size() < 3 ||
        bytes.substr(bytes.size() - 3) != "^XZ") {
      ++foreign_;
      return;
    }
    // For name "a" the bytes begin "^XA^FDjob-a^FS": start is 3, end is 11, the name is the one
    // byte at 10, and the padding begins at 14.
    const std::string name = bytes.substr(start + 7, end - start - 7);
    const std::size_t padding = bytes.size() - (end + 3) - 3;
    // The padding must be only 'x' and exactly job_padding(name) long, so a truncated or altered
    // job counts as foreign.
    if (bytes.find_first_not_of('x', end + 3) != bytes.size() - 3 || padding != job_padding(name)) {
      ++foreign_;  // the job arrived changed
      return;
    }
    // Counting per name is what lets run_load see a job printed twice.
    ++jobs_[name];
  }

 public:
  // Jobs vary in size with their name, from a few bytes to ~64 KB.
  static std::size_t job_padding(const std::string& name) {
    // A base-131 polynomial over the name's bytes, wrapping in size_t.
    std::size_t h = 0;
    for (const char ch : name) h = h * 131 + static_cast<unsigned char>(ch);
    // Names whose h is divisible by 7 get 65000–65999 bytes, the rest 0–2999. For "a", h is 97 and
    // 97 % 7 is 6, so padding is 97 and the job is 114 bytes.
    return h % 7 == 0 ? 65000 + h % 1000 : h % 3000;
  }
  static std::string job(const std::string& name) {
    // Names built by this tool hold only letters, digits and '-', so the job has no quote or
    // backslash and goes into a JSON string as it is.
    return "^XA^FDjob-" + name + "^FS" + std::string(job_padding(name), 'x') + "^XZ";
  }

 private:
  Mode mode_;
  Fd listener_;
  int port_ = 0;
  // Completed connections that keep a full-queue printer's queue occupied.
  std::vector<Fd> fillers_;
  std::vector<Fd> held_;
  // Atomic because the destructor writes it while the accept thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable readers_done_;
  // Live reader threads, guarded by mutex_. The destructor waits for it to reach zero.
  int readers_ = 0;
  std::map<std::string, int> jobs_;
  // Atomic because readers of the count run on other threads than the accept loop.
  std::atomic<int> connections_{0};
  int foreign_ = 0;
};

// ---- the agent -----------------------------------------------------------------

struct Sample {
  // In kB, as VmRSS is given in /proc status.
  long rss_kb = 0;
  long threads = 0;
  long fds = 0;
};

class Agent {
 public:
  explicit Agent(const std::string& binary) {
    // mkdtemp replaces the X's in place, so pattern becomes the created directory's path.
    std::string pattern = (fs::temp_directory_path() / "zpl_stress_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    root_ = pattern;
    fs::create_directories(root_ / "exe");
    fs::create_directories(root_ / "ProgramData");
    const fs::path copy = root_ / "exe" / fs::path(binary).filename();
    fs::copy_file(binary, copy);  // no defaults file beside it
    port_ = free_port();
    // The agent gets only these variables plus any sanitizer options set here, and no other part
    // of this environment.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ZPL_PORT=" + std::to_string(port_),
                                    "ProgramData=" + (root_ / "ProgramData").string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = copy.string();
    char* argv[] = {program.data(), nullptr};
    // The pipe is close-on-exec. The dup2 onto descriptor 1 gives the child a copy without that
    // flag, so the child keeps its output end only. Input comes from /dev/null.
    int out[2];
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
    // The write end was closed here first, so the read end reaches end of file once the agent's
    // output closes.
    Fd out_read(out[0]);
    // The banner means the port is bound.
    pollfd p{out_read.get(), POLLIN, 0};
    char line[512];
    // Waits up to 30 s for the first output. Any bytes count as the banner, and their content is
    // not checked.
    if (::poll(&p, 1, 30000) <= 0 || ::read(out_read.get(), line, sizeof line) <= 0) {
      die("the agent wrote no banner");
    }
    // The read end stays open for the agent's life and is not read again.
    out_ = std::move(out_read);
  }
  // Kills without warning, reaps the child, and removes the temporary tree while ignoring errors.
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
  // kill with signal 0 succeeds for an ended child not yet reaped, so exited() decides.
  [[nodiscard]] bool alive() const { return ::kill(pid_, 0) == 0 && !exited(); }

  // Scans /proc status token by token for VmRSS and Threads, and counts the entries of
  // /proc/<pid>/fd. A missing file or directory leaves zeros, and the count stops at the first
  // error.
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
    // Samples every 50 ms until the thread count is at most `threads` or `limit` passes. The last
    // sample is returned either way, for the caller to compare.
    const auto deadline = Clock::now() + limit;
    Sample s = sample();
    while (s.threads > threads && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      s = sample();
    }
    return s;
  }

 private:
  // Reaps the child if it has ended.
  [[nodiscard]] bool exited() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == pid_;
  }

  // The temporary directory holding exe and ProgramData, removed by the destructor.
  fs::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
  Fd out_;
};

// ---- the table -------------------------------------------------------------------

struct Row {
  std::string check;
  long requests = 0;
  // Answers judged wrong plus exchanges that failed. Kernel resets are not counted here.
  long wrong = 0;
  long kernel_resets = 0;
  std::string jobs;    // sent / printed, lost, doubled
  std::string memory;  // resident memory, threads, descriptors
  // Set false by any check that fails, and counted by main for the exit status.
  bool ok = true;
  std::vector<std::string> notes;  // first few wrong answers
};

// Kibibytes to "12.3 MB" for 12595.
std::string kb(long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(v) / 1024.0);
  return text;
}

// Kernel counters that show listen-queue overflows (TcpExt of
// /proc/net/netstat); they count for the whole machine.
std::map<std::string, long> tcp_ext() {
  // Reads the TcpExt pair of name and value lines, skips the prefix token on each, and pairs names
  // with values by position. A file that cannot be read gives an empty map.
  std::ifstream file("/proc/net/netstat");
  std::string names;
  std::string values;
  std::map<std::string, long> counters;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (!starts_with(names, "TcpExt:")) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string name;
    std::string value;
    n >> name;
    v >> value;
    while (n >> name && v >> value) counters[name] = std::stol(value);
  }
  return counters;
}

// ---- the checks ---------------------------------------------------------------------

struct Settings {
  // Threads in the mixed load.
  int clients = 64;
  long mixed_requests = 20000;
  // Idle connections to hold.
  int idle = 2000;
  bool idle_to_limit = true;  // hold the idle connections until the agent drops them
  long soak_requests = 100000;
  int soak_clients = 8;
  // Jobs sent to each kind of faulty printer.
  int fault_jobs = 3;
};

// The exact bytes /health must return, built once per check. Only the port varies.
std::string health_body(int port) {
  return "{\"ok\": true, \"version\": \"1.1.3\", \"host\": \"127.0.0.1\", \"port\": " +
         std::to_string(port) + ", \"default_ip\": \"\", \"default_port\": 9100}";
}

// An HTTP/1.0 POST whose Content-Length is the body's byte count.
std::string post(std::string_view target, const std::string& body) {
  return "POST " + std::string(target) +
         " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The job goes inside the JSON string as it is. Tool-built names keep it free of quotes and
// backslashes.
std::string print_body(int printer_port, const std::string& name) {
  return "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(printer_port) + ", \"zpl\": \"" +
         Printer::job(name) + "\"}";
}

// One kind of request of the mix and the judge of its answer.
struct Kind {
  const char* name;
  // Builds the request bytes from a job name, which only printing kinds use.
  std::function<std::string(const std::string& job)> request;
  // Returns an empty string for a right answer, else what differed.
  std::function<std::string(const std::string& raw)> judge;
  // Marks the kinds whose jobs run_load must find printed exactly once.
  bool prints = false;
};

// Sixteen kinds. Their order matters, because check_soak picks kinds by index.
std::vector<Kind> mix(int agent_port, int printer_port) {
  const std::string health = health_body(agent_port);
  // A 70000-byte target, judged as a 414.
  const std::string long_target(70000, 'a');
  std::string many_headers = "GET /health HTTP/1.0\r\n";
  // 101 headers, judged as a 431.
  for (int i = 0; i < 101; ++i) many_headers += "X: y\r\n";
  many_headers += "\r\n";
  // A port that nothing listens on, so the agent's connect to it is refused.
  const int refused = free_port();
  return {
      {"GET /health",
       [](const std::string&) { return std::string("GET /health HTTP/1.0\r\n\r\n"); },
       [health](const std::string& raw) {
         return check_agent(raw, 200, "application/json", health);
       }},
      {"GET /",
       [](const std::string&) { return std::string("GET //?x HTTP/1.1\r\nHost: a\r\n\r\n"); },
       [health](const std::string& raw) {
         // A double slash with a query on HTTP/1.1 must be answered exactly as /health is.
         return check_agent(raw, 200, "application/json", health);
       }},
      {"HEAD /health",
       [](const std::string&) { return std::string("HEAD /health/ HTTP/1.0\r\n\r\n"); },
       [health](const std::string& raw) {
         // HEAD must have an empty body and a Content-Length equal to the GET body's length.
         return check_agent(raw, 200, "application/json", "", false, health.size());
       }},
      {"OPTIONS", [](const std::string&) { return std::string("OPTIONS /print HTTP/1.0\r\n\r\n"); },
       [](const std::string& raw) { return check_agent(raw, 204, "text/plain", ""); }},
      {"GET elsewhere",
       [](const std::string&) { return std::string("GET /nope HTTP/1.0\r\n\r\n"); },
       [](const std::string& raw) { return check_agent(raw, 404, "text/plain", "not found"); }},
      {"POST /print",
       [printer_port](const std::string& job) {
         // The only kind with `prints` set, so the only one whose jobs are counted.
         return post("/print", print_body(printer_port, job));
       },
       [](const std::string& raw) { return check_agent(raw, 200, "text/plain", "sent"); }, true},
      {"POST /probe",
       [printer_port](const std::string&) {
         return post("/probe",
                     "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(printer_port) + "}");
       },
       [printer_port](const std::string& raw) {
         return check_agent(
             raw, 200, "application/json",
             "{\"ok\": true, \"ip\": \"127.0.0.1\", \"port\": " + std::to_string(printer_port) +
                 ", \"message\": \"printer reachable\"}");
       }},
      {"POST refused",
       [refused](const std::string&) {
         return post("/print", "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(refused) +
                                   ", \"zpl\": \"^XA^XZ\"}");
       },
       [](const std::string& raw) {
         return check_agent(raw, 502, "text/plain", "connection refused (check printer IP/port)");
       }},
      {"POST invalid json", [](const std::string&) { return post("/print", "{\"ip\": "); },
       [](const std::string& raw) {
         // Only the start is fixed, and the rest of the message is not compared.
         return check_agent(raw, 400, "text/plain", "invalid json: ", true);
       }},
      {"POST missing zpl",
       [](const std::string&) { return post("/print/", "{\"ip\": \"127.0.0.1\"}"); },
       [](const std::string& raw) { return check_agent(raw, 400, "text/plain", "missing zpl"); }},
      {"POST elsewhere", [](const std::string&) { return post("/x", "{}"); },
       [](const std::string& raw) { return check_agent(raw, 404, "text/plain", "not found"); }},
      {"bad syntax", [](const std::string&) { return std::string("GARBAGE\r\n\r\n"); },
       [](const std::string& raw) { return check_standard_error(raw, 400); }},
      {"HTTP/2.0", [](const std::string&) { return std::string("GET / HTTP/2.0\r\n\r\n"); },
       [](const std::string& raw) { return check_standard_error(raw, 505); }},
      {"PUT", [](const std::string&) { return std::string("PUT / HTTP/1.0\r\n\r\n"); },
       [](const std::string& raw) { return check_standard_error(raw, 501); }},
      {"long line",
       [long_target](const std::string&) { return "GET /" + long_target + " HTTP/1.0\r\n\r\n"; },
       [](const std::string& raw) { return check_standard_error(raw, 414); }},
      {"101 headers", [many_headers](const std::string&) { return many_headers; },
       [](const std::string& raw) { return check_standard_error(raw, 431); }},
  };
}

// Keeps at most five notes. It locks because every client thread may call it.
void note(Row& row, std::mutex& m, const std::string& text) {
  std::lock_guard lock(m);
  if (row.notes.size() < 5) row.notes.push_back(text);
}

// Runs `count` requests from `clients` threads; print jobs are named
// "<tag>-<n>" and must each be printed once, unless the kernel refused them.
void run_load(Row& row, const Agent& agent, const Printer& printer, const std::vector<Kind>& kinds,
              long count, int clients, const std::string& tag,
              const std::function<void(long)>& on_progress = {}) {
  // Each index is taken once across all threads, so exactly `count` requests run.
  std::atomic<long> next{0};
  std::atomic<long> wrong{0};
  std::atomic<long> resets{0};
  std::mutex m;
  std::vector<std::string> sent_jobs;
  std::vector<std::string> refused_jobs;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (long i; (i = next++) < count;) {
        // Kinds go round by index: with 16 kinds and 20000 requests each kind gets 1250, and POST
        // /print falls on 5, 21, 37… as "mixed-5", "mixed-21".
        const Kind& kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
        const std::string job = tag + "-" + std::to_string(i);
        const Exchange x = exchange(agent.port(), kind.request(job));
        // A kernel reset is neither wrong nor sent. A printing one is kept as refused, to check
        // that it never printed.
        if (x.outcome == Outcome::kernel_reset) {
          ++resets;
          if (kind.prints) {
            std::lock_guard lock(m);
            refused_jobs.push_back(job);
          }
        } else if (x.outcome == Outcome::failed) {
          ++wrong;
          note(row, m, std::string(kind.name) + ": " + x.detail);
        } else if (const std::string why = kind.judge(x.response); !why.empty()) {
          ++wrong;
          note(row, m, std::string(kind.name) + ": " + why);
        } else if (kind.prints) {
          std::lock_guard lock(m);
          sent_jobs.push_back(job);
        }
        // Called on the client threads, concurrently, with the index just done.
        if (on_progress) on_progress(i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Adds to the row, so a caller may run several loads into one row.
  row.requests += count;
  row.wrong += wrong;
  row.kernel_resets += resets;

  // The printer's reader ends with the agent's close, right after the answer.
  std::this_thread::sleep_for(300ms);
  // One copy of the printer's counts, taken after the readers have had their time.
  const std::map<std::string, int> printed = printer.jobs();
  long lost = 0;
  long doubled = 0;
  long refused_printed = 0;
  // Counts expected jobs that never printed or printed more than once. If 2500 were sent and one
  // appears twice, that gives 0 lost and 1 doubled.
  for (const std::string& job : sent_jobs) {
    const auto it = printed.find(job);
    if (it == printed.end())
      ++lost;
    else if (it->second > 1)
      ++doubled;
  }
  // A refused job that printed means the agent did see that request.
  for (const std::string& job : refused_jobs) {
    if (printed.count(job) != 0) ++refused_printed;
  }
  long unasked = 0;
  const std::set<std::string> answered(sent_jobs.begin(), sent_jobs.end());
  const std::set<std::string> refused(refused_jobs.begin(), refused_jobs.end());
  // Printed jobs of this tag that neither passed nor were refused, meaning their answer was wrong
  // or the exchange failed. The tag prefix keeps other loads' jobs out.
  for (const auto& [job, times] : printed) {
    if (starts_with(job, tag + "-") && answered.count(job) == 0 && refused.count(job) == 0)
      ++unasked;
  }
  row.jobs = std::to_string(sent_jobs.size()) + " sent, " + std::to_string(lost) + " lost, " +
             std::to_string(doubled) + " doubled";
  if (!refused_jobs.empty()) {
    row.jobs += ", " + std::to_string(refused_jobs.size()) + " refused (" +
                std::to_string(refused_printed) + " printed)";
  }
  // foreign() covers the whole printer, and each check makes its own.
  if (lost || doubled || refused_printed || unasked || printer.foreign()) {
    row.ok = false;
    if (unasked)
      row.notes.push_back(std::to_string(unasked) + " jobs printed that got a wrong answer");
    if (printer.foreign())
      row.notes.push_back(std::to_string(printer.foreign()) + " connections brought no whole job");
  }
  if (row.wrong) row.ok = false;
}

// "12.3 MB, 4 thr, 9 fd".
std::string resources(const Sample& s) {
  return kb(s.rss_kb) + ", " + std::to_string(s.threads) + " thr, " + std::to_string(s.fds) + " fd";
}

// Uses its own recording printer, so the soak's jobs cannot mix with these.
Row check_mixed(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "mixed load (" + std::to_string(settings.clients) + " clients)";
  Printer printer(Printer::Mode::record);
  const Sample before = agent.sample();
  run_load(row, agent, printer, mix(agent.port(), printer.port()), settings.mixed_requests,
           settings.clients, "mixed");
  // Gives the agent up to 10 s to return to its thread count from before the load.
  const Sample after = agent.settle(before.threads, 10s);
  row.memory = resources(before) + " -> " + resources(after);
  return row;
}

// Opens `count` connections that send nothing, 4 at a time, each batch
// once the agent has taken the one before (a thread per connection): more
// than 5 waiting would overflow its listen queue, and a connection that the
// kernel then refuses while it is silent is one that the agent never holds.
std::vector<Fd> open_idle(const Agent& agent, int count) {
  // The thread count before any idle connection opens. Each accepted one is expected to add one
  // thread.
  const long base = agent.sample().threads;
  std::vector<Fd> idle;
  while (static_cast<int>(idle.size()) < count) {
    // Batches of four, each waiting until the agent has taken the one before: 300 connections make
    // 75 batches.
    for (int k = 0; k < 4 && static_cast<int>(idle.size()) < count; ++k) {
      Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a = loopback(agent.port());
      // Stops at the first connection that cannot be made and returns the shorter list, which
      // check_idle reports.
      if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return idle;
      }
      idle.push_back(std::move(fd));
    }
    const auto deadline = Clock::now() + 2s;
    // Waits up to 2 s per batch for the thread count to reach base plus all connections opened so
    // far.
    while (agent.sample().threads < base + static_cast<long>(idle.size()) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  return idle;
}

Row check_idle(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "idle (" + std::to_string(settings.idle) + " held)";
  // Waits up to 10 s for the agent to come down to at most one thread.
  const Sample before = agent.settle(1, 10s);
  std::vector<Fd> idle = open_idle(agent, settings.idle);
  if (static_cast<int>(idle.size()) != settings.idle) {
    row.ok = false;
    row.notes.push_back("only " + std::to_string(idle.size()) + " idle connections opened");
  }
  // Let the agent accept them all (a burst waits out listen-queue retries).
  Sample during = agent.sample();
  // Up to 400 waits of 50 ms, 20 s in all, for the thread count to rise by the number held.
  for (int i = 0; i < 400 && during.threads < before.threads + static_cast<long>(idle.size());
       ++i) {
    std::this_thread::sleep_for(50ms);
    during = agent.sample();
  }
  const std::string health = health_body(agent.port());
  // Twenty /health requests while the idle connections are held. Each answer must be exact.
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
    // The agent ends each idle connection once its 30-second wait is over.
    const auto start = Clock::now();
    std::size_t dropped = 0;
    // All sockets share one 45 s deadline counted from start, so later sockets wait only for what
    // is left.
    for (const Fd& fd : idle) {
      pollfd p{fd.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, remaining_ms(start + 45s));
      char byte;
      if (ready != 1) continue;
      const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
      // End of stream means the agent closed the connection. A reset means it never held it. A
      // time-out or a byte counts as neither, so the connection shows as not dropped.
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
  // Closes every idle connection before waiting for the agent to settle.
  idle.clear();
  const Sample after = agent.settle(before.threads, 15s);
  row.memory = resources(before) + " -> " + resources(during) + " -> " + resources(after);
  // Any thread or descriptor above the count from before the idle connections fails the check.
  if (after.threads > before.threads || after.fds > before.fds) {
    row.ok = false;
    row.notes.push_back("threads or descriptors left after the idle connections closed");
  }
  if (row.wrong) row.ok = false;
  return row;
}

Row check_soak(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "soak (" + std::to_string(settings.soak_requests) + " requests)";
  Printer printer(Printer::Mode::record);
  const Sample before = agent.settle(1, 10s);
  // The soak keeps indices 0, 2, 3, 5 twice, 6 and 8: /health, HEAD, OPTIONS, printing at two in
  // seven, /probe, and invalid JSON.
  std::vector<Kind> all = mix(agent.port(), printer.port());
  // Mostly the hot paths; the malformed ones stay in the mixed load.
  std::vector<Kind> kinds = {all[0], all[2], all[3], all[5], all[5], all[6], all[8]};
  std::mutex m;
  std::vector<Sample> samples;
  // A sample every twentieth of the run: 100000 requests give one every 5000, while --short's 2000
  // give one every 100.
  const long every = std::max(1L, settings.soak_requests / 20);
  run_load(row, agent, printer, kinds, settings.soak_requests, settings.soak_clients, "soak",
           [&](long i) {
             // Runs on the client threads, so the list is locked. Samples land in the order the
             // threads push them.
             if (i % every == 0) {
               const Sample s = agent.sample();
               std::lock_guard lock(m);
               samples.push_back(s);
             }
           });
  const Sample after = agent.settle(before.threads, 15s);
  // Growth: from the end of the warm-up (a tenth of the run) to the end.
  const Sample warm = samples.size() > 2 ? samples[2] : before;
  // The highest resident memory among the samples, for the table only.
  long peak_rss = 0;
  for (const Sample& s : samples) peak_rss = std::max(peak_rss, s.rss_kb);
  // Measured from the third sample, about a tenth into the run, to the settled end.
  const long growth = after.rss_kb - warm.rss_kb;
  row.memory = resources(before) + " -> peak " + kb(peak_rss) + " -> " + resources(after) + " (" +
               (growth >= 0 ? "+" : "") + kb(growth) + " after warm-up)";
  // The limit is the larger of 4096 kB and a quarter of the warm size: a 20000 kB warm size allows
  // 5000 kB, while 8000 kB allows 4096 kB.
  if (growth > std::max(4096L, warm.rss_kb / 4)) {
    row.ok = false;
    row.notes.push_back("resident memory grew by " + kb(growth));
  }
  // Threads or descriptors above the counts from before the soak fail the check.
  if (after.threads > before.threads || after.fds > before.fds) {
    row.ok = false;
    row.notes.push_back("threads or descriptors grew: " + resources(before) + " -> " +
                        resources(after));
  }
  return row;
}

// The bytes a sender can hand to the system on a loopback connection whose
// receiver (with this receive buffer) never reads; stops at `cap`.
std::size_t unread_capacity(int receive_buffer, std::size_t cap) {
  // The listener gets the receive buffer, one connection is accepted, and the receiver never
  // reads.
  Fd listener = listen_loopback(1, receive_buffer);
  Fd sender(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(local_port(listener.get()));
  if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
  Fd receiver(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ::fcntl(sender.get(), F_SETFL, O_NONBLOCK);
  // Each send offers 64 KiB without blocking. A refused send waits 10 ms before the next try.
  const std::string chunk(65536, 'x');
  std::size_t total = 0;
  auto quiet_since = Clock::now();
  // Stops at `cap`, or once 500 ms pass without any send taking bytes.
  while (total < cap && Clock::now() - quiet_since < 500ms) {
    const ssize_t n = ::send(sender.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      quiet_since = Clock::now();
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return total;
}

Row check_faults(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "printer faults";
  struct Fault {
    const char* name;
    Printer::Mode mode;
    std::vector<int> statuses;  // the answers that are due
    bool printed;               // the job must reach the printer once
    std::size_t job_bytes;      // 0: a small job
  };
  // A printer that never reads stalls the job only where the system cannot
  // take it whole; on loopback it often can, and then "sent" is the answer
  // (every byte was handed to the system).
  constexpr std::size_t STALLED_JOB = 500000;
  // The cap is one chunk past the job size. If the system takes less than 500000 bytes unread, a
  // never-reading printer stalls the job and 502 is due.
  const bool stalls = unread_capacity(4096, STALLED_JOB + 65536) < STALLED_JOB;
  // For a printer that closes or resets, "sent" and an error are both right answers.
  const std::vector<Fault> faults = {
      {"closes at once", Printer::Mode::close_at_once, {200, 500}, false, 0},
      {"resets mid-job", Printer::Mode::reset_mid_job, {200, 500}, false, 400000},
      {"never reads", Printer::Mode::never_read, {stalls ? 502 : 200}, false, STALLED_JOB},
      {"refuses", Printer::Mode::record, {502}, false, 0},
      {"accepts late", Printer::Mode::accept_late, {200}, true, 0},
      {"never accepts", Printer::Mode::never_accept, {502}, false, 0},
  };
  std::string summary;
  int index = 0;
  for (const Fault& fault : faults) {
    std::map<int, int> seen;
    // A fresh printer for each fault, so earlier connections cannot affect its counts.
    auto printer = std::make_unique<Printer>(fault.mode);
    // "refuses" sends to a port nothing listens on. Its recording printer gets no connection.
    const int port = fault.name == std::string("refuses") ? free_port() : printer->port();
    for (int i = 0; i < settings.fault_jobs; ++i) {
      ++row.requests;
      // Names such as "fault2-0" keep each fault's jobs apart.
      const std::string name = "fault" + std::to_string(index) + "-" + std::to_string(i);
      std::string zpl = Printer::job(name);
      // Grows the job to `job_bytes` with 'x' inserted before the closing "^XZ": 400000 bytes for
      // a reset mid-job, 500000 for a printer that never reads.
      if (fault.job_bytes > zpl.size())
        zpl.insert(zpl.size() - 3, fault.job_bytes - zpl.size(), 'x');
      const std::string body = "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
                               ", \"zpl\": \"" + zpl + "\"}";
      const Exchange x = exchange(agent.port(), post("/print", body), 30s);
      // A kernel reset is counted apart and left out of `seen`.
      if (x.outcome == Outcome::kernel_reset) {
        ++row.kernel_resets;
        continue;
      }
      const std::optional<Response> r = parse(x.response);
      // The code sits at index 9 of "HTTP/1.0 502 …", so atoi gives 502. An answer that does not
      // parse, or a status line under 12 bytes, gives 0, which no fault lists.
      const int status =
          r && r->status_line.size() >= 12 ? std::atoi(r->status_line.c_str() + 9) : 0;
      ++seen[status];
      // A failed exchange's detail is the reason it is wrong.
      std::string why = x.outcome == Outcome::answered ? "" : x.detail;
      if (why.empty()) {
        if (std::find(fault.statuses.begin(), fault.statuses.end(), status) ==
            fault.statuses.end()) {
          why = "status " + std::to_string(status);
        } else if (status == 200) {
          why = check_agent(x.response, 200, "text/plain", "sent");
        } else if (status == 500) {
          why = check_agent(x.response, 500, "text/plain", "error: ", true);
        } else if (status == 502) {
          // Printers that never accept or never read must produce the time-out text. The refusing
          // port must produce the refused text.
          const bool timeout =
              fault.mode == Printer::Mode::never_accept || fault.mode == Printer::Mode::never_read;
          why = check_agent(x.response, 502, "text/plain",
                            timeout ? "socket timeout connecting to printer"
                                    : "connection refused (check printer IP/port)");
        }
      }
      if (!why.empty()) {
        ++row.wrong;
        if (row.notes.size() < 5) row.notes.push_back(std::string(fault.name) + ": " + why);
      }
    }
    // Gives the printer's readers time to finish recording before counting.
    std::this_thread::sleep_for(300ms);
    const std::map<std::string, int> jobs = printer->jobs();
    for (int i = 0; i < settings.fault_jobs; ++i) {
      const auto it = jobs.find("fault" + std::to_string(index) + "-" + std::to_string(i));
      const int times = it == jobs.end() ? 0 : it->second;
      // A fault that must print needs exactly one copy. Every fault fails on two or more.
      if ((fault.printed && times != 1) || times > 1) {
        row.ok = false;
        row.notes.push_back(std::string(fault.name) + ": a job printed " + std::to_string(times) +
                            " times");
      }
    }
    // Builds summaries such as "closes at once: 2x200 1x500".
    summary += std::string(summary.empty() ? "" : "; ") + fault.name + ":";
    for (const auto& [status, n] : seen)
      summary += " " + std::to_string(n) + "x" + std::to_string(status);
    // Destroying the printer waits for its readers before the next fault's printer is made.
    printer.reset();
    ++index;
  }
  if (!stalls)
    row.notes.push_back("never reads: the system takes the whole job unread, so it is sent");
  row.jobs = summary;
  // Still serving.
  const Exchange x = exchange(agent.port(), "GET /health HTTP/1.0\r\n\r\n", 10s);
  // One /health must still be answered exactly after all the faults.
  if (x.outcome != Outcome::answered ||
      !check_agent(x.response, 200, "application/json", health_body(agent.port())).empty()) {
    ++row.wrong;
    row.notes.push_back("/health after the faults");
  }
  if (row.wrong) row.ok = false;
  // A single sample, since this check compares no before and after.
  row.memory = resources(agent.sample());
  return row;
}

// One line per row with its notes beneath, then the kernel counters.
void print_table(const std::vector<Row>& rows, const std::map<std::string, long>& kernel) {
  std::printf("\n%-28s %9s %6s %8s  %-48s  %s\n", "check", "requests", "wrong", "k.resets", "jobs",
              "agent: memory, threads, descriptors");
  for (const Row& r : rows) {
    std::printf("%-28s %9ld %6ld %8ld  %-48s  %s  %s\n", r.check.c_str(), r.requests, r.wrong,
                r.kernel_resets, r.jobs.c_str(), r.memory.c_str(), r.ok ? "ok" : "FAILED");
    for (const std::string& n : r.notes) std::printf("    %s\n", n.c_str());
  }
  std::printf("\nkernel (whole machine, during the run):");
  for (const auto& [name, value] : kernel) std::printf(" %s +%ld", name.c_str(), value);
  std::printf("\n");
}

}  // namespace

// Exits 2 on a usage error, 0 when every row passed, and 1 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s AGENT [--short]\n", argv[0]);
    return 2;
  }
  Settings settings;
  // --short shrinks the loads and skips the 45 s wait for idle connections to drop.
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
  // Raises the soft descriptor limit to the hard one. The agent, spawned later, starts with it
  // too.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  // Machine-wide counters before the run, to report their growth afterwards.
  const auto kernel_before = tcp_ext();
  const auto start = Clock::now();
  std::vector<Row> rows;
  {
    // The agent lives only in this block. It is killed before the closing counters are read.
    Agent agent(argv[1]);
    rows.push_back(check_mixed(agent, settings));
    rows.push_back(check_idle(agent, settings));
    rows.push_back(check_soak(agent, settings));
    rows.push_back(check_faults(agent, settings));
    // An agent that ended during the checks adds a failing row of its own.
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
    // A counter missing from the later reading counts as 0.
    kernel[name] = kernel_after.count(name) ? kernel_after.at(name) - kernel_before.at(name) : 0;
  }
  print_table(rows, kernel);
  std::printf("%.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  // A closing line that test runs count: one per check of the table.
  const auto good = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.ok; });
  // One count per row, so the passed and failed numbers together always equal the rows in the
  // table.
  const auto bad = static_cast<long>(rows.size()) - good;
  std::printf("stress: %ld passed, %ld failed\n", static_cast<long>(good), bad);
  // Exits 1 when any row failed, and 0 when none did.
  return bad == 0 ? 0 : 1;
}
