// Black-box fixture: a ZPL printer that answers the status questions.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "fixture.h"
#include "fixture_detail.h"

namespace bb {
using namespace detail;

namespace {

constexpr std::string_view EXTENDED_QUESTION = "~HQES";
constexpr std::string_view HOST_QUESTION = "~HS";  // the agent's last
constexpr std::size_t QUESTION_MAX_BYTES = 64;     // more is no question
constexpr auto QUESTION_WAIT = 10s;
constexpr auto AGENT_END_WAIT = 30s;

std::string flag(bool on) { return on ? "1" : "0"; }

std::string digits(int value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

// One frame: STX, the fields split by commas, ETX CR LF.
std::string frame(std::initializer_list<std::string> fields) {
  std::string text = "\x02";
  for (const std::string& field : fields) text += (text.size() > 1 ? "," : "") + field;
  return text + "\x03\r\n";
}

}  // namespace

// The frames of the printer's manual: 12, 11 and 2 fields.
std::string zpl_status_answer(const ZplState& s, int frames) {
  const std::string first =
      frame({"030", flag(s.paper_out), flag(s.paused), "1245", digits(s.formats_in_buffer, 3),
             flag(s.buffer_full), "0", flag(s.partial_format), "000", flag(s.corrupt_ram),
             flag(s.under_temperature), flag(s.over_temperature)});
  const std::string second = frame({"000", "0", flag(s.head_open), flag(s.ribbon_out), "0", "2",
                                    "6", "0", digits(s.labels_remaining, 8), "1", "000"});
  const std::string third = frame({"1234", "0"});
  return frames == 2 ? first + second : first + second + third;
}

std::string zpl_mobile_status_answer(const ZplState& s) {
  const std::string full = zpl_status_answer(s, 2);
  // String 2 up to its eighth field.
  std::size_t cut = full.find('\x02', 1);
  for (int field = 0; field < 8; ++field) cut = full.find(',', cut + 1);
  return full.substr(0, cut) + "\x03\r\n";
}

std::string zpl_extended_answer(std::uint32_t errors, std::uint32_t warnings,
                                std::uint32_t errors_group2) {
  const auto line = [](std::uint32_t group1, std::uint32_t group2) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %08X %08X", group1 != 0 || group2 != 0 ? 1 : 0,
                  static_cast<unsigned>(group2), static_cast<unsigned>(group1));
    return std::string(text);
  };
  return "\x02\r\n  PRINTER STATUS                            \r\n    ERRORS:         " +
         line(errors, errors_group2) + "     \r\n    WARNINGS:       " + line(warnings, 0) +
         "     \r\n\x03\r\n";
}

ZplPrinter::ZplPrinter(Options options)
    : options_(std::move(options)), thread_(listen_loopback(16)) {
  thread_.start([this] { run(); });
}

short ZplPrinter::wait(int fd, short events, std::chrono::milliseconds limit) const {
  pollfd fds[2] = {{thread_.wake(), POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int n = poll(fds, 2, static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[0].revents != 0) return 0;
    return fds[1].revents;
  }
}

void ZplPrinter::run() {
  while (wait(thread_.listener(), POLLIN, std::chrono::hours(1)) != 0) {
    Fd accepted(::accept4(thread_.listener(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.valid()) serve(std::move(accepted));
  }
}

bool ZplPrinter::send_bytes(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if ((wait(fd, POLLOUT, AGENT_END_WAIT) & POLLOUT) == 0) {
      return false;
    }
  }
  return true;
}

void ZplPrinter::serve(Fd connection) {
  Connection record{"", Clock::now(), std::nullopt};
  const int fd = connection.get();
  const auto receive = [&] {
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) record.bytes.append(buffer, static_cast<std::size_t>(got));
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) record.closed = Clock::now();
  };
  const auto end = [&] {
    if (options_.reset) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    connection.reset();
  };
  if (options_.close_at_accept) {
    end();
  } else {
    while (!std::string_view(record.bytes).ends_with(HOST_QUESTION) &&
           record.bytes.size() < QUESTION_MAX_BYTES && !record.closed &&
           wait(fd, POLLIN, QUESTION_WAIT) != 0) {
      receive();
    }
    const std::string all = answers(record.bytes);
    std::string_view answer = all;
    bool open = !record.closed;
    while (open && !answer.empty()) {
      const std::size_t size = options_.piece == 0 ? answer.size() : options_.piece;
      open = send_bytes(fd, answer.substr(0, size));
      answer.remove_prefix(std::min(size, answer.size()));
      if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
    }
    if (options_.close_after_answer) {
      end();
    } else {
      // Until the agent ends it: what else it writes, and the flood.
      const short events = options_.repeat.empty() ? POLLIN : POLLIN | POLLOUT;
      while (open && !record.closed) {
        const short ready = wait(fd, events, AGENT_END_WAIT);
        if (ready == 0) break;
        if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0) receive();
        if ((ready & POLLOUT) != 0 && !record.closed) open = send_bytes(fd, options_.repeat);
      }
      if (!open && !record.closed) record.closed = Clock::now();
    }
  }
  std::lock_guard lock(mutex_);
  served_.push_back(std::move(record));
  changed_.notify_all();
}

std::string ZplPrinter::answers(std::string_view received) const {
  std::string extended;
  std::string host;
  std::string in_order;
  for (std::size_t at = received.find('~'); at != std::string_view::npos;
       at = received.find('~', at + 1)) {
    const std::string_view rest = received.substr(at);
    if (rest.starts_with(EXTENDED_QUESTION)) {
      extended += options_.extended;
      in_order += options_.extended;
    } else if (rest.starts_with(HOST_QUESTION)) {
      host += options_.host;
      in_order += options_.host;
    }
  }
  return options_.host_first ? host + extended : in_order;
}

std::vector<ZplPrinter::Connection> ZplPrinter::connections() const {
  std::lock_guard lock(mutex_);
  return served_;
}

bool ZplPrinter::wait_served(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return served_.size() >= count; });
}

}  // namespace bb
