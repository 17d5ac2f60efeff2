// Black-box fixture: a private CUPS daemon in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"

extern char** environ;

namespace bb {
namespace fs = std::filesystem;

namespace {

constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr const char* SOCKET_BACKEND = "/usr/lib/cups/backend/socket";
// How long the constructor waits for cupsd to create its socket.
constexpr auto SOCKET_WAIT = 20s;

// Wraps text for the shell in single quotes, turning each embedded quote into '\'' (close the
// quote, add an escaped quote, reopen). For example, a'b becomes 'a'\''b'.
std::string single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Checks in order and reports only the first missing piece, naming the package that provides it.
// Returns nullopt when all three are present.
std::optional<std::string> CupsDaemon::unavailable() {
  if (!fs::exists(CUPSD)) return std::string("no ") + CUPSD + " (package cups-daemon)";
  // The shell's command -v exits nonzero when lpadmin is not on PATH.
  if (std::system("command -v lpadmin >/dev/null 2>&1") != 0) {
    return std::string("no lpadmin (package cups-client)");
  }
  if (!fs::exists(SOCKET_BACKEND)) return std::string("no ") + SOCKET_BACKEND + " (package cups)";
  return std::nullopt;
}

CupsDaemon::CupsDaemon() {
  const fs::path& d = dir_.path();
  for (const char* sub : {"run", "spool", "cache", "state", "tmp", "log"}) {
    fs::create_directories(d / sub);
  }
  // The daemon listens only on a Unix socket inside the temporary folder. Both / and /admin allow
  // everyone.
  write_file(d / "cupsd.conf", "Listen " + (d / "run" / "cups.sock").string() +
                                   "\nBrowsing Off\nWebInterface No\nLogLevel warn\n"
                                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                   "<Location /admin>\n  Order allow,deny\n  Allow all\n"
                                   "</Location>\n");
  // Points every root, spool, cache, state, temp and log path into the temporary folder. Program
  // files and data stay in the system locations.
  write_file(d / "cups-files.conf",
             "ServerRoot " + d.string() + "\nRequestRoot " + (d / "spool").string() +
                 "\nCacheDir " + (d / "cache").string() + "\nStateDir " + (d / "state").string() +
                 "\nTempDir " + (d / "tmp").string() + "\nAccessLog " +
                 (d / "log" / "access_log").string() + "\nErrorLog " +
                 (d / "log" / "error_log").string() + "\nPageLog " +
                 (d / "log" / "page_log").string() +
                 "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
  const std::string conf = (d / "cupsd.conf").string();
  const std::string files = (d / "cups-files.conf").string();
  // -f keeps cupsd in the foreground, so the spawned pid is the daemon itself and the destructor
  // can kill and reap it.
  std::vector<std::string> args = {CUPSD, "-f", "-c", conf, "-s", files};
  std::vector<char*> argv;
  // argv points into the strings in args, so args must stay alive until posix_spawn returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null. Standard output goes to log/cupsd.out, and standard error is
  // duplicated onto it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = (d / "log" / "cupsd.out").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn returns its error number instead of setting errno, which is why rc is passed to
  // strerror.
  const int rc = posix_spawn(&pid_, CUPSD, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // A pid of -1 makes the destructor skip kill and waitpid.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << CUPSD << ": " << std::strerror(rc);
    return;
  }
  const auto deadline = Clock::now() + SOCKET_WAIT;
  while (!fs::exists(server()) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!fs::exists(server())) ADD_FAILURE() << "cupsd made no socket at " << server();
}

// Sends SIGTERM, then waits so the daemon is reaped. This all happens in the destructor body,
// before dir_ and its files are removed.
CupsDaemon::~CupsDaemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string CupsDaemon::server() const { return (dir_.path() / "run" / "cups.sock").string(); }

void CupsDaemon::run_tool(const std::string& command_line) {
  // CUPS_SERVER points the tool at the private daemon, and the tool's output is appended to
  // log/tools. A nonzero exit records a failure but lets the test go on.
  const std::string full = "CUPS_SERVER=" + single_quoted(server()) + " " + command_line + " >>" +
                           single_quoted((dir_.path() / "log" / "tools").string()) + " 2>&1";
  EXPECT_EQ(std::system(full.c_str()), 0) << full;
}

void CupsDaemon::add_raw_queue(const std::string& name, int port, const std::string& options,
                               const std::string& uri_options) {
  run_tool("lpadmin -p " + single_quoted(name) + " -E -v " +
           single_quoted("socket://127.0.0.1:" + std::to_string(port) + uri_options) + " -m raw" +
           (options.empty() ? "" : " " + options));
}

void CupsDaemon::set_default(const std::string& name) {
  run_tool("lpadmin -d " + single_quoted(name));
}

void CupsDaemon::disable(const std::string& name) {
  run_tool("cupsdisable " + single_quoted(name));
}

void CupsDaemon::enable(const std::string& name) { run_tool("cupsenable " + single_quoted(name)); }

namespace {

Fd unix_socket() { return Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most sun_path size minus one bytes. The zero-initialised address keeps a terminating
  // NUL, and longer paths are cut short.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// Writes all of `bytes`; false once the peer is gone.
bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Stands between clients and the daemon socket `daemon`, with each accepted connection served on
// its own thread. Once a connection's client bytes contain `marker`, the daemon's answer on that
// connection is held back for `hold` before being forwarded.
HoldingCupsProxy::HoldingCupsProxy(std::string daemon, std::string marker,
                                   std::chrono::milliseconds hold)
    : daemon_(std::move(daemon)),
      marker_(std::move(marker)),
      hold_(hold),
      listener_(unix_socket()) {
  const sockaddr_un address = unix_address(server());
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 64) != 0) {
    ADD_FAILURE() << "cannot listen on " << server() << ": " << std::strerror(errno);
    return;
  }
  accepting_ = std::thread([this] {
    while (!done_) {
      pollfd wait{listener_.get(), POLLIN, 0};
      // The 50 ms poll lets the loop notice done_ soon after the destructor sets it.
      if (::poll(&wait, 1, 50) <= 0) continue;
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      const std::lock_guard lock(threads_mutex_);
      // The client Fd moves into its serving thread. threads_ is guarded because this thread
      // appends to it.
      threads_.emplace_back([this, c = std::move(client)]() mutable { serve(std::move(c)); });
    }
  });
}

HoldingCupsProxy::~HoldingCupsProxy() {
  done_ = true;
  // The accepting thread is joined before threads_ is walked, so nothing is appended during the
  // loop. Each serve loop sees done_ within about one 20 ms poll.
  if (accepting_.joinable()) accepting_.join();
  for (std::thread& thread : threads_) thread.join();
}

std::string HoldingCupsProxy::server() const { return (dir_.path() / "proxy.sock").string(); }

void HoldingCupsProxy::serve(Fd client) {
  Fd daemon = unix_socket();
  const sockaddr_un address = unix_address(daemon_);
  if (::connect(daemon.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  std::string sent;  // what went to the daemon, for the marker
  bool marked = false;
  std::optional<Clock::time_point> release;  // when a held answer may go on
  std::string held;
  char buffer[65536];
  // The loop ends when done_ is set, when either side closes or fails, or when a write to either
  // side fails.
  while (!done_) {
    // Once the hold has passed, the held bytes are sent at the top of the next turn, before any
    // new data.
    const bool holding = release && Clock::now() < *release;
    if (release && !holding && !held.empty()) {
      if (!write_all(client.get(), held.data(), held.size())) return;
      held.clear();
    }
    pollfd waits[2] = {{client.get(), POLLIN, 0}, {daemon.get(), POLLIN, 0}};
    if (::poll(waits, 2, 20) < 0) return;
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!write_all(daemon.get(), buffer, static_cast<std::size_t>(n))) return;
      if (!marked) {
        sent.append(buffer, static_cast<std::size_t>(n));
        if (sent.find(marker_) != std::string::npos) marked = true;
        // Only the last marker-size bytes are kept, so a marker split across reads is still found.
        // For marker "ABCD", reading "xxAB" then "CDyy" yields "xxABCDyy", which contains it.
        if (sent.size() > marker_.size()) sent.erase(0, sent.size() - marker_.size());
      }
    }
    if ((waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(daemon.get(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (!held.empty()) {  // the daemon closed: the held answer still goes, late
          while (!done_ && release && Clock::now() < *release) std::this_thread::sleep_for(20ms);
          write_all(client.get(), held.data(), held.size());
        }
        return;
      }
      // The hold starts at the first daemon bytes after the marker, and only once per connection,
      // since release then stays set. held_ counts how many holds have started.
      if (marked && !release) {
        release = Clock::now() + hold_;
        ++held_;
      }
      // Bytes keep being held while the hold lasts, or while earlier held bytes are still waiting,
      // so the order is preserved.
      if (release && (Clock::now() < *release || !held.empty())) {
        held.append(buffer, static_cast<std::size_t>(n));
      } else if (!write_all(client.get(), buffer, static_cast<std::size_t>(n))) {
        return;
      }
    }
  }
}

}  // namespace bb
