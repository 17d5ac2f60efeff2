// Helpers for scripts/bench.sh, on loopback only (Linux).
//
//   bench_tool free-port
//     Prints a port on 127.0.0.1 that was free a moment ago.
//   bench_tool sink SECONDS [host-only]
//     A stand-in printer: listens on 127.0.0.1 on a free port, prints that
//     port on one line, accepts every connection and discards what arrives,
//     and exits after SECONDS. A connection whose first bytes are the
//     status questions "~HQES~HS" gets a ready printer's two answers at
//     once (one whose first bytes are "~HS", an older agent's, the host
//     status alone). With host-only it gives the host status alone to
//     either, as a printer that knows only "~HS" does, and keeps the
//     connection open.
//   bench_tool idle PORT COUNT SECONDS
//     Opens COUNT connections to 127.0.0.1:PORT that send nothing, prints
//     "ready N" once N are open, holds them for SECONDS, then closes them.
//   bench_tool serial PORT PATH BODY_FILE COUNT
//     Sends COUNT requests to 127.0.0.1:PORT one at a time, each on a new
//     connection, and reads each answer to the connection's end: GET PATH
//     when BODY_FILE is "-", else POST PATH with the file as the body.
//     Prints "count N median_ms M p99_ms P rps R failed F" (a failure is an
//     answer that is not 200).
//   bench_tool confirm PORT PID COUNT
//     POST /print/confirm to the agent on 127.0.0.1:PORT (process PID)
//     against label printers with a print engine of their own
//     (tests/support/label_printer.h). COUNT confirms one at a time, each
//     of one label to a new printer whose label takes 100 to 700 ms (so that
//     the label falls anywhere between two questions), give the time from
//     the label coming out to the answer; then 16 confirms at once to
//     printers slower than their 10-second limit give the agent's CPU time
//     (utime and stime from /proc/PID/stat) per question asked. Prints
//     "count N after_label_median_ms M after_label_p99_ms P questions Q
//     cpu_per_question_us C failed F".
//   bench_tool launch PORT PROGRAM...
//     Starts PROGRAM (its output to /dev/null), asks 127.0.0.1:PORT for
//     GET /health every 0.2 ms until an answer comes, and prints
//     "pid PID first_answer_ms T"; the program goes on running.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/label_printer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IDLE_BATCH = 4;
constexpr std::chrono::milliseconds IDLE_PAUSE{5};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_tool: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int parse_count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) {
    std::fprintf(stderr, "bench_tool: not a count: %s\n", text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

// A listener on 127.0.0.1 with a port of the system's choice; prints it.
int listen_loopback(int flags) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (listener < 0) die("socket");
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(listener, 4096) != 0) die("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("getsockname");
  }
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  return listener;
}

// A ready printer's answers: the extended one, then the host status's
// three frames.
constexpr std::string_view EXTENDED_ANSWER =
    "\x02\r\n"
    "  PRINTER STATUS\r\n"
    "    ERRORS:         0 00000000 00000000\r\n"
    "    WARNINGS:       0 00000000 00000000\r\n"
    "\x03\r\n";
constexpr std::string_view HOST_ANSWER =
    "\x02"
    "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
    "\x02"
    "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n"
    "\x02"
    "1234,0\x03\r\n";

int run_sink(int seconds, bool host_only) {
  const std::string both = std::string(EXTENDED_ANSWER) + std::string(HOST_ANSWER);
  const int listener = listen_loopback(SOCK_NONBLOCK);

  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) die("epoll_create1");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  if (::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event) != 0) die("epoll_ctl");

  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<epoll_event> ready(256);
  static char discard[65536];
  std::vector<bool> fresh;  // by descriptor: nothing received yet
  while (Clock::now() < deadline) {
    const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 200);
    if (n < 0 && errno != EINTR) die("epoll_wait");
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        for (;;) {
          const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          epoll_event added{};
          added.events = EPOLLIN;
          added.data.fd = client;
          if (::epoll_ctl(poller, EPOLL_CTL_ADD, client, &added) != 0) {
            ::close(client);
          } else {
            if (fresh.size() <= static_cast<std::size_t>(client)) {
              fresh.resize(static_cast<std::size_t>(client) + 1);
            }
            fresh[static_cast<std::size_t>(client)] = true;
          }
        }
        continue;
      }
      for (;;) {
        const ssize_t got = ::recv(fd, discard, sizeof discard, 0);
        if (got > 0) {
          const std::string_view asked(discard, static_cast<std::size_t>(got));
          if (fresh[static_cast<std::size_t>(fd)] && (asked == "~HQES~HS" || asked == "~HS")) {
            // Four frames fit any socket buffer: one send takes them.
            const std::string_view answer = asked == "~HS" || host_only ? HOST_ANSWER : both;
            [[maybe_unused]] const ssize_t sent =
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
          }
          fresh[static_cast<std::size_t>(fd)] = false;
          continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ::close(fd);  // the sender's end, or a reset: removed from epoll too
        break;
      }
    }
  }
  return 0;
}

int run_idle(int port, int count, int seconds) {
  std::vector<int> held;
  held.reserve(static_cast<std::size_t>(count));
  const sockaddr_in address = loopback(static_cast<unsigned short>(port));
  for (int i = 0; i < count; ++i) {
    // The agent listens with a backlog of 5: connecting faster than it
    // accepts overflows the queue, and each dropped SYN costs a 1-second
    // retransmission. A pause after every few keeps the queue short.
    if (i % IDLE_BATCH == 0 && i > 0) std::this_thread::sleep_for(IDLE_PAUSE);
    // A failed connect is tried again shortly, on a new socket (a failed
    // one may not connect again).
    for (int attempt = 1;; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) die("socket");
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        held.push_back(fd);
        break;
      }
      ::close(fd);
      if (attempt == 50) die("connect");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::printf("ready %d\n", count);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (const int fd : held) ::close(fd);
  return 0;
}

// One request on a new connection, read to the end; the answer, or ""
// when the connection fails.
std::string exchange(unsigned short port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  const sockaddr_in address = loopback(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

std::string make_request(const std::string& path, const std::string& body_file) {
  if (body_file == "-") return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::ifstream in(body_file, std::ios::binary);
  if (!in) die("body file");
  std::ostringstream body;
  body << in.rdbuf();
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.str().size()) + "\r\n\r\n" + body.str();
}

bool answered_200(const std::string& answer) {
  return answer.starts_with("HTTP/1.0 200 ") || answer.starts_with("HTTP/1.1 200 ");
}

int run_serial(int port, const std::string& path, const std::string& body_file, int count) {
  const std::string request = make_request(path, body_file);
  std::vector<double> ms;
  int failed = 0;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto begin = Clock::now();
    const std::string answer = exchange(static_cast<unsigned short>(port), request);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    if (!answered_200(answer)) ++failed;
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("count %d median_ms %.3f p99_ms %.3f rps %.0f failed %d\n", count, at(0.5), at(0.99),
              static_cast<double>(count) / total, failed);
  return 0;
}

std::string confirm_request(int printer_port, int labels, int timeout_ms) {
  const std::string body = R"({"ip": "127.0.0.1", "port": )" + std::to_string(printer_port) +
                           R"(, "zpl": "^XA^FDBench^FS^PQ)" + std::to_string(labels) +
                           R"(^XZ", "labels": )" + std::to_string(labels) +
                           R"(, "timeout_ms": )" + std::to_string(timeout_ms) + "}";
  return "POST /print/confirm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// utime + stime of the whole process, in microseconds.
double cpu_us(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int run_confirm(int port, int pid, int count) {
  using test_support::LabelPrinter;
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    LabelPrinter::Options options;
    options.interval = std::chrono::milliseconds(100 + (i * 211) % 600);
    LabelPrinter printer(options);
    const std::string answer =
        exchange(static_cast<unsigned short>(port), confirm_request(printer.port(), 1, 30000));
    const auto answered = Clock::now();
    const auto label = printer.last_label();
    if (!answered_200(answer) || answer.find("\"printed\"") == std::string::npos || !label) {
      ++failed;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(answered - *label).count());
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) {
    if (ms.empty()) return 0.0;
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  // The CPU series: questions every 300 ms until the limit, 16 at a time.
  constexpr int PARALLEL = 16;
  std::vector<std::unique_ptr<LabelPrinter>> slow;
  for (int i = 0; i < PARALLEL; ++i) {
    LabelPrinter::Options options;
    options.interval = std::chrono::hours(1);
    slow.push_back(std::make_unique<LabelPrinter>(options));
  }
  const double before = cpu_us(pid);
  std::vector<std::thread> clients;
  for (int i = 0; i < PARALLEL; ++i) {
    clients.emplace_back([&, i] {
      exchange(static_cast<unsigned short>(port), confirm_request(slow[i]->port(), 1, 10000));
    });
  }
  for (std::thread& client : clients) client.join();
  const double used = cpu_us(pid) - before;
  std::size_t questions = 0;
  for (const auto& printer : slow) questions += printer->connections().size();
  std::printf(
      "count %d after_label_median_ms %.1f after_label_p99_ms %.1f questions %zu "
      "cpu_per_question_us %.1f failed %d\n",
      count, at(0.5), at(0.99), questions,
      questions == 0 ? 0.0 : used / static_cast<double>(questions), failed);
  return 0;
}

int run_launch(int port, char** program) {
  const auto begin = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(program[0], program);
    _exit(127);
  }
  const std::string request = make_request("/health", "-");
  const auto deadline = begin + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (answered_200(exchange(static_cast<unsigned short>(port), request))) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      std::printf("pid %d first_answer_ms %.2f\n", static_cast<int>(pid), ms);
      return 0;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "bench_tool: the program ended before answering\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::fprintf(stderr, "bench_tool: no answer after 10 s\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "free-port" && argc == 2) {
    ::close(listen_loopback(0));
    return 0;
  }
  if (mode == "sink" && argc == 3) return run_sink(parse_count(argv[2]), false);
  if (mode == "sink" && argc == 4 && std::string_view(argv[3]) == "host-only") {
    return run_sink(parse_count(argv[2]), true);
  }
  if (mode == "idle" && argc == 5) {
    return run_idle(parse_count(argv[2]), parse_count(argv[3]), parse_count(argv[4]));
  }
  if (mode == "serial" && argc == 6) {
    return run_serial(parse_count(argv[2]), argv[3], argv[4], parse_count(argv[5]));
  }
  if (mode == "confirm" && argc == 5) {
    const long pid = std::strtol(argv[3], nullptr, 10);
    if (pid <= 0) {
      std::fprintf(stderr, "bench_tool: not a process: %s\n", argv[3]);
      return 2;
    }
    return run_confirm(parse_count(argv[2]), static_cast<int>(pid), parse_count(argv[4]));
  }
  if (mode == "launch" && argc >= 4) return run_launch(parse_count(argv[2]), argv + 3);
  std::fprintf(
      stderr,
      "usage: bench_tool free-port | sink SECONDS [host-only] | idle PORT COUNT SECONDS |\n"
      "       serial PORT PATH BODY_FILE COUNT | launch PORT PROGRAM...\n");
  return 2;
}
