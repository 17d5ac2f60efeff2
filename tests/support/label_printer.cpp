/*
 * Simulates a label printer on two threads that share one mutex and condition variable. serve_loop
 * takes loopback connections one at a time. serve answers a status or counter question at once,
 * and otherwise hands the connection's bytes to take_job as a job when it closes. engine_loop
 * works through the buffered formats, printing one label per interval, and raises scheduled
 * faults. The destructor sets stopping_ for the engine and writes to a pipe that wakes both poll
 * loops.
 */
#include "support/label_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view EXTENDED_QUESTION = "~HQES";
constexpr std::string_view HOST_QUESTION = "~HS";
constexpr std::string_view COUNTER_QUESTION = "! U1 getvar \"odometer.total_label_count\"\r\n";
// An agent that neither asks nor ends within this is gone.
constexpr auto IDLE_LIMIT = 10s;

// The extended answer's error bits.
constexpr unsigned ERROR_PAPER_OUT = 0x1;
constexpr unsigned ERROR_HEAD_OPEN = 0x4;
constexpr unsigned ERROR_PAUSED = 0x10000;

std::string flag(bool on) { return on ? "1" : "0"; }

// Zero-pads to at least width digits, so digits(7, 3) gives "007" and digits(1234, 3) gives
// "1234". The 32-byte buffer holds any 64-bit value.
std::string digits(std::uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
  return text;
}

// The first field is 1 when any error bit is set, and the bits follow as eight upper-case hex
// digits. For example, paper out and paused give "1 00000000 00010001".
std::string extended_answer(unsigned errors) {
  char line[64];
  std::snprintf(line, sizeof line, "%d 00000000 %08X", errors != 0 ? 1 : 0, errors);
  return std::string("\x02\r\n  PRINTER STATUS\r\n    ERRORS:         ") + line +
         "\r\n    WARNINGS:       0 00000000 00000000\r\n\x03\r\n";
}

// The three host status strings of the printers' guide: 12, 11 and 2 fields.
std::string host_answer(bool paper_out, bool paused, std::size_t formats, int remaining) {
  // Only the paper-out and paused flags, the format count and the front format's remaining labels
  // vary. Every other field is fixed.
  return "\x02" "030," + flag(paper_out) + "," + flag(paused) + ",1245," + digits(formats, 3) +
         ",0,0,0,000,0,0,0\x03\r\n"
         "\x02" "000,0,0,0,0,2,6,0," + digits(static_cast<std::uint64_t>(remaining), 8) +
         ",1,000\x03\r\n"
         "\x02" "1234,0\x03\r\n";
}

// A partial send drops the sent prefix. EAGAIN, EINTR or a zero return waits up to 5 seconds for
// POLLOUT, and other errors or a poll timeout return false. MSG_NOSIGNAL turns a closed peer into
// EPIPE rather than SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
    }
  }
  return true;
}

}  // namespace

// A ^XA with no later ^XZ ends the scan, so a truncated last format is dropped. Only the leading
// digits of the last ^PQ count. For example, "^XA^PQ3^FDx^XZ^XA^XZ" gives {3, 1}, and "^PQ0" or a
// bare "^PQ" leaves 1.
std::vector<int> job_formats(std::string_view zpl) {
  std::vector<int> formats;
  for (std::size_t at = zpl.find("^XA"); at != std::string_view::npos;
       at = zpl.find("^XA", at + 3)) {
    const std::size_t end = zpl.find("^XZ", at + 3);
    if (end == std::string_view::npos) break;
    const std::string_view format = zpl.substr(at, end - at);
    int labels = 1;
    if (const std::size_t pq = format.rfind("^PQ"); pq != std::string_view::npos) {
      int n = 0;
      std::size_t i = pq + 3;
      // Reading stops once n reaches 100,000,000, so n stays at or below 999,999,999 and cannot
      // overflow int.
      while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n < 100'000'000) {
        n = n * 10 + (format[i++] - '0');
      }
      if (n > 0) labels = n;
    }
    formats.push_back(labels);
    at = end;
  }
  return formats;
}

// Members initialize in declaration order, so options_ is ready before odometer_ copies from it.
// The listener is bound before any thread starts, so port() is valid at once.
LabelPrinter::LabelPrinter(Options options)
    : options_(std::move(options)),
      listener_(listen_loopback(16)),
      port_(local_port(listener_.get())),
      odometer_(options_.odometer) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  wake_read_ = Fd(wake[0]);
  wake_write_ = Fd(wake[1]);
  engine_ = std::thread([this] { engine_loop(); });
  server_ = std::thread([this] { serve_loop(); });
}

// Both signals are needed. notify_all ends engine_loop's waits, but serve_loop and serve block in
// poll, so only the pipe byte wakes them. The byte is never read, so every later poll sees it too.
LabelPrinter::~LabelPrinter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  const char byte = 'x';
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  server_.join();
  engine_.join();
}

// The lock is released during both waits, so a job or a fault arriving mid-interval is seen. After
// the interval, the conditions are checked again before a label counts.
void LabelPrinter::engine_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const bool working = !buffer_.empty() && !paper_out_ && !head_open_ && !options_.paused;
    if (!working) {
      changed_.wait(lock);
      continue;
    }
    // One label takes the interval; a fault that comes meanwhile stops it.
    if (changed_.wait_for(lock, options_.interval, [&] { return stopping_; })) break;
    if (paper_out_ || head_open_ || buffer_.empty()) continue;
    if (options_.counter_reset && printed_ == 0) odometer_ = 0;
    ++printed_;
    // For example, with other_host_labels 2 each label adds 3, so three labels take the default
    // 31084 to 31093.
    odometer_ += 1 + static_cast<std::uint64_t>(options_.other_host_labels);
    last_label_ = Clock::now();
    if (--buffer_.front().labels == 0) buffer_.pop_front();
    // Faults compare with printed_, counted over the printer's life. So paper_out_after 5 sets
    // paper out as the fifth label comes out, and nothing here clears it.
    if (options_.paper_out_after && printed_ >= *options_.paper_out_after) paper_out_ = true;
    if (options_.head_open_after && printed_ >= *options_.head_open_after) head_open_ = true;
    changed_.notify_all();
  }
}

// Runs under mutex_ for a connection that asked no question. had_job_ turns true for any non-empty
// bytes, even with no complete format, and from then on after_job governs status answers.
void LabelPrinter::take_job(std::string_view bytes) {
  for (const int labels : job_formats(bytes)) buffer_.push_back(Format{labels});
  had_job_ = had_job_ || !bytes.empty();
  changed_.notify_all();
}

// Runs under mutex_. The extended answer is included when ~HQES appears anywhere in the received
// bytes. With a fault and only ~HS asked, the result is empty, so serve sends nothing.
std::string LabelPrinter::status_answer(std::string_view received) const {
  const unsigned errors = (paper_out_ ? ERROR_PAPER_OUT : 0) | (head_open_ ? ERROR_HEAD_OPEN : 0) |
                          (options_.paused ? ERROR_PAUSED : 0);
  const int remaining = buffer_.empty() ? 0 : buffer_.front().labels;
  std::string answer;
  if (received.find(EXTENDED_QUESTION) != std::string_view::npos) answer += extended_answer(errors);
  // ~HS is not answered while the paper is out or the head open.
  if (!paper_out_ && !head_open_) {
    answer += host_answer(paper_out_, options_.paused, buffer_.size(), remaining);
  }
  return answer;
}

// Serves on this thread, so a second client waits in the listen backlog until the current
// connection ends. A failed accept4 is skipped.
void LabelPrinter::serve_loop() {
  for (;;) {
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    Fd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.valid()) serve(std::move(accepted));
  }
}

// Ends on peer close, a receive error, IDLE_LIMIT with no data, or shutdown. At most one question
// is answered per connection, and a connection that asked one is never taken as a job. The reply
// is sent outside the lock.
void LabelPrinter::serve(Fd connection) {
  Connection record{"", Clock::now(), {}};
  bool answered = false;
  for (;;) {
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {connection.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(IDLE_LIMIT).count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[0].revents != 0) break;
    char buffer[65536];
    const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    record.bytes.append(buffer, static_cast<std::size_t>(got));
    if (answered) continue;
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      // Matching the end of everything received so far catches a question split across reads.
      // Bytes following it in the same read prevent the match.
      if (std::string_view(record.bytes).ends_with(HOST_QUESTION)) {
        answered = true;
        using AfterJob = Options::AfterJob;
        // Before any job the answer is always live. After a job, silent leaves reply empty, so
        // nothing is sent and the connection stays open.
        if (!had_job_ || options_.after_job == AfterJob::live) {
          reply = status_answer(record.bytes);
        } else if (options_.after_job == AfterJob::flood) {
          // Line ends, which may stand between frames: an answer that never
          // completes, past the 1,024 bytes a reader holds.
          while (reply.size() < 4 * 1024) reply += "\r\n";
        }
      } else if (record.bytes.ends_with(COUNTER_QUESTION)) {
        answered = true;
        if (!options_.counter_answer.empty()) {
          reply = options_.counter_answer;
        } else if (options_.set_get_do) {
          // Appended piece by piece: g++ 12 at -O2 warns (wrongly) of
          // overlapping copies in "\"" + std::to_string(...).
          reply = '"';
          reply += std::to_string(odometer_);
          reply += '"';
        }
      }
    }
    if (!reply.empty() && !send_all(connection.get(), reply)) break;
  }
  record.closed = Clock::now();
  std::lock_guard lock(mutex_);
  // The record joins served_ only after closed is stamped, so wait_served counts only ended
  // connections.
  if (!answered) take_job(record.bytes);
  served_.push_back(std::move(record));
  changed_.notify_all();
}

std::vector<LabelPrinter::Connection> LabelPrinter::connections() const {
  std::lock_guard lock(mutex_);
  return served_;
}

std::uint64_t LabelPrinter::odometer() const {
  std::lock_guard lock(mutex_);
  return odometer_;
}

int LabelPrinter::printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

std::optional<Clock::time_point> LabelPrinter::last_label() const {
  std::lock_guard lock(mutex_);
  return last_label_;
}

// Count 0 returns true at once; otherwise the call returns false if limit passes first.
bool LabelPrinter::wait_served(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return served_.size() >= count; });
}

}  // namespace test_support
