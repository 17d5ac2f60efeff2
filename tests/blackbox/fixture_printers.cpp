// Black-box fixture: printer stand-ins (the thread both fake printers
// share, a recording fake printer, a blackhole that never completes a
// connection) and socket-buffer probes.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "fixture.h"
#include "fixture_detail.h"

namespace bb {
namespace fs = std::filesystem;
using namespace detail;

// Takes ownership of the listener and reads its bound port. The pipe lets the destructor wake the
// thread out of poll.
PrinterThread::PrinterThread(Fd listener)
    : listener_(std::move(listener)), port_(local_port(listener_.get())) {
  int wake_fds[2];
  if (pipe2(wake_fds, O_CLOEXEC) != 0) fail_errno("pipe2");
  wake_read_ = Fd(wake_fds[0]);
  wake_write_ = Fd(wake_fds[1]);
}

void PrinterThread::start(std::function<void()> body) { thread_ = std::thread(std::move(body)); }

PrinterThread::~PrinterThread() {
  const char byte = 'x';
  // One byte on the pipe makes the wake descriptor readable, so run returns and join can finish.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  if (thread_.joinable()) thread_.join();
}

FakePrinter::FakePrinter() : FakePrinter(Options{}) {}

FakePrinter::FakePrinter(Options options)
    : options_(options),
      thread_(listen_on(options_.address, 16, options_.receive_buffer, options_.port)) {
  thread_.start([this] { run(); });
}

void FakePrinter::run() {
  while (true) {
    // The poll list is rebuilt each turn under the lock, and poll itself runs without it. Slot 0
    // is the wake pipe, slot 1 the listener, and slots 2 on are open connections.
    std::vector<pollfd> fds = {{thread_.wake(), POLLIN, 0}, {thread_.listener(), POLLIN, 0}};
    std::vector<std::size_t> index;
    {
      std::lock_guard lock(mutex_);
      // Connections are read only when reading is on and at least read_after have been accepted.
      // Until then, unread bytes stay in the socket buffers.
      const bool reading = options_.read && connections_.size() >= options_.read_after;
      for (std::size_t i = 0; reading && i < open_.size(); ++i) {
        if (!open_[i].valid()) continue;
        fds.push_back({open_[i].get(), POLLIN, 0});
        index.push_back(i);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the thread, even if connections have data waiting.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      Fd accepted(::accept4(thread_.listener(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        std::lock_guard lock(mutex_);
        connections_.push_back(Connection{"", Clock::now(), std::nullopt});
        open_.push_back(std::move(accepted));
        changed_.notify_all();
      }
    }
    for (std::size_t k = 2; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(fds[k].fd, buffer, sizeof buffer, 0);
      std::lock_guard lock(mutex_);
      // index maps poll slot k, counting from 2, back to the connection's number.
      Connection& connection = connections_[index[k - 2]];
      if (got > 0) {
        connection.bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        connection.closed = Clock::now();
        open_[index[k - 2]].reset();
      }
      changed_.notify_all();
    }
  }
}

std::vector<FakePrinter::Connection> FakePrinter::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakePrinter::wait_opened(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts every accepted connection, including ones that have since closed.
  return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
}

bool FakePrinter::wait_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(connections_.begin(), connections_.end(),
                             [](const Connection& c) { return c.closed.has_value(); })) >= count;
  });
}

// ---------------------------------------------------------------------------

bool connect_hangs(int port, std::chrono::milliseconds limit) {
  // Starts a non-blocking connect and reports true only if it is still pending after `limit`.
  // Immediate success or an immediate error gives false.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return false;
  }
  if (errno != EINPROGRESS) return false;
  pollfd pfd{fd.get(), POLLOUT, 0};
  return poll(&pfd, 1, static_cast<int>(limit.count())) == 0;
}

Blackhole::Blackhole() {
  listener_ = listen_loopback(0);
  port_ = local_port(listener_.get());
  // A backlog of 0 still queues one connection on Linux; other kernels may
  // queue a few more. Keep filling until an attempt hangs.
  for (int i = 0; i < 8; ++i) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address = loopback(port_);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      fail_errno("blackhole filler");
    }
    pollfd pfd{fd.get(), POLLOUT, 0};
    if (poll(&pfd, 1, 300) == 0) return;  // queue full; this attempt is dropped with fd
    // Fillers stay open, so their slots in the listen queue stay taken.
    fillers_.push_back(std::move(fd));
  }
  // Reached after eight connects that all completed.
  throw std::runtime_error("blackhole: the listen queue never filled");
}

}  // namespace bb
