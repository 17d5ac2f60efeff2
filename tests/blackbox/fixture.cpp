/*
 * Runs the agent binary as a child process and gives tests a plain-socket HTTP/1.0 client plus a
 * fake printer to check it against. Agent::spawn starts the agent directly, or under Wine through
 * cmd, with an environment built from scratch; a collector thread drains its stdout and stderr
 * into buffers that start() and wait_for_lines() watch under one mutex. stop() and run_to_exit()
 * reap the process (and, under Wine, its whole process group) before finish_collecting() and
 * check_sanitizer_logs(), so each start's sanitizer reports turn into test failures.
 * send_request() and parse_reply() split a reply into status line, headers and body, which
 * expect_agent_response() and expect_standard_error() check header by header. FakePrinter records
 * each accepted connection's bytes on its own thread, and Blackhole, refused_port() and
 * unread_capacity() give ports that hang, refuse, or stop taking bytes.
 */
#include "fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace bb {
namespace fs = std::filesystem;

namespace {

// Tells an unset variable (nullopt) from one set to an empty string ("").
std::optional<std::string> getenv_opt(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Reads errno when the message is built, so it must be called straight after the failing call,
// before anything else can change errno.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Port 0 lets bind choose a free port; the cast keeps only the low 16 bits of larger values.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A deadline already past gives 0, so poll returns at once instead of getting a negative timeout,
// which would block without end.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads the current flags and changes only O_NONBLOCK, keeping the rest.
void set_nonblocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// `text` for a cmd command line, where it is read once: the characters that
// cmd would act on are escaped with ^. A percent sign cannot be escaped there
// (cmd expands %NAME% even after ^), nor can a quote be passed through wine,
// which wraps the whole command line in quotes.
std::string cmd_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // These cannot be carried through cmd at all, so the whole start is refused rather than
    // passing altered text.
    if (c == '%' || c == '"' || c == '\r' || c == '\n' || c == '\0') {
      throw std::runtime_error("cannot be passed through cmd: '" + std::string(text) + "'");
    }
    // Example: "a&b(c)" becomes "a^&b^(c^)".
    if (c == '&' || c == '|' || c == '<' || c == '>' || c == '^' || c == '(' || c == ')') {
      escaped += '^';
    }
    escaped += c;
  }
  return escaped;
}

// A live process found under /proc, with its command line joined by blanks for matching and for
// the failure listing.
struct ProcessEntry {
  pid_t pid;
  std::string command;
};

// The whole of a /proc file; "" when the process ended meanwhile (reading
// then fails with ESRCH, which libstdc++'s filebuf throws as an exception).
std::string read_proc_file(const fs::path& path) {
  try {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  } catch (const std::exception&) {
    return {};
  }
}

// Live processes (zombies are done) of process group `group`, and those
// that run in folder `dir` with `name` in their command line.
std::vector<ProcessEntry> processes_of(pid_t group, const fs::path& dir, const std::string& name) {
  std::vector<ProcessEntry> found;
  std::error_code error;
  // The non-throwing overload: if /proc cannot be listed, the loop runs zero times and the result
  // is empty.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string number = entry.path().filename().string();
    // Only numeric entries are processes; entries such as "self" are skipped.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
      continue;
    }
    // A process that ended meanwhile gives "", which has no ')' and is skipped.
    const std::string stat = read_proc_file(entry.path() / "stat");
    // "pid (comm) state ppid pgrp ...": comm may hold anything, even ')'.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = '?';
    long process_group = 0;
    // Scanning starts after the last ')', so a comm holding ')' is still parsed. Example: "1234
    // (a) b) S 1 1234 ..." gives state S and group 1234, skipping the parent id.
    const int fields = std::sscanf(stat.c_str() + paren + 1, " %c %*d %ld", &state, &process_group);
    // Zombies and dead entries count as ended.
    if (fields != 2 || state == 'Z' || state == 'X') continue;
    std::string command = read_proc_file(entry.path() / "cmdline");
    // cmdline separates arguments with NUL bytes; blanks make it searchable and printable.
    std::replace(command.begin(), command.end(), '\0', ' ');
    std::error_code no_link;
    // An unreadable cwd link gives an empty path, so the process does not count as in the folder.
    const bool in_dir = fs::read_symlink(entry.path() / "cwd", no_link) == dir;
    // Matched by process group, or by running in the start's folder with the agent's file name in
    // its command line.
    if (process_group == group || (in_dir && command.find(name) != std::string::npos)) {
      found.push_back({static_cast<pid_t>(std::stol(number)), command});
    }
  }
  return found;
}

// ASCII case-insensitive comparison, used for header names.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------

std::string agent_binary() {
  // A non-empty ZPL_AGENT wins; otherwise the ZPL_AGENT_PATH macro given at build time.
  if (auto path = getenv_opt("ZPL_AGENT"); path && !path->empty()) return *path;
  return ZPL_AGENT_PATH;
}

// An empty or unset launcher means the agent runs directly.
std::string agent_launcher() { return getenv_opt("ZPL_AGENT_LAUNCHER").value_or(""); }

bool under_wine() { return !agent_launcher().empty(); }

bool program_data_settable() { return true; }

// Under Wine, launch_args() cannot give cmd an empty ProgramData and throws instead.
bool empty_program_data_settable() { return !under_wine(); }

// Under Wine, a path becomes a Z: path with backslashes. Example: /tmp/zpl_bb_ab/programdata gives
// Z:\tmp\zpl_bb_ab\programdata.
std::string env_path(const fs::path& path) {
  std::string text = path.string();
  if (!under_wine()) return text;
  std::replace(text.begin(), text.end(), '/', '\\');
  return "Z:" + text;
}

// ---------------------------------------------------------------------------

Fd& Fd::operator=(Fd&& other) noexcept {
  // The self-check keeps a self-move from closing its own descriptor.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Gives up ownership without closing; the caller now owns the descriptor.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// mkdtemp rewrites the XXXXXX in place, so the string's writable buffer is passed.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zpl_bb_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail_errno("mkdtemp");
  // The agent resolves its own path with links resolved; keep ours real too.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are added back first, so a test that removed them cannot block the removal;
  // errors are ignored so the destructor never throws.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Truncates any earlier content; binary mode writes the bytes unchanged.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------

Fd listen_loopback(int backlog, int receive_buffer) {
  return listen_on("127.0.0.1", backlog, receive_buffer);
}

Fd listen_on(const char* host, int backlog, int receive_buffer) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) fail_errno("socket");
  // Set before listen, since accepted sockets take their buffer size from the listener; a
  // non-positive value leaves the system default.
  if (receive_buffer > 0) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address = loopback(0);
  // The host text replaces the loopback address; the port stays 0 so bind picks a free one.
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) fail_errno("inet_pton");
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail_errno("bind");
  }
  if (::listen(fd.get(), backlog) != 0) fail_errno("listen");
  return fd;
}

// Reads back the port bind chose when it was given 0.
int local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail_errno("getsockname");
  }
  return ntohs(address.sin_port);
}

Fd connect_loopback(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) fail_errno("socket");
  sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A failed connect gives an invalid Fd, and the caller reports errno from the connect.
    return Fd();
  }
  return fd;
}

// Binds to port 0 and reads the port chosen; the socket closes on return without ever listening.
int free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail_errno("bind");
  }
  return local_port(fd.get());
}

bool can_bind(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A port just released with no listener behind it, so connections to it are refused.
int refused_port() { return free_port(); }

// ---------------------------------------------------------------------------

Agent::Agent() {
  // Each agent gets its own root with exe and programdata folders, so configs and ProgramData data
  // never mix between agents.
  exe_dir_ = root_.path() / "exe";
  program_data_ = root_.path() / "programdata";
  fs::create_directories(exe_dir_);
  fs::create_directories(program_data_);
  const fs::path source = agent_binary();
  exe_path_ = exe_dir_ / source.filename();
  // The binary is copied into exe so that zpl_agent_config.json written by write_exe_config sits
  // beside the program being run.
  fs::copy_file(source, exe_path_);
  fs::permissions(exe_path_, fs::perms::owner_all, fs::perm_options::add);
  // The port is chosen before start and passed through ZPL_PORT, so tests know where to connect.
  port_ = free_port();
  env_["ZPL_PORT"] = std::to_string(port_);
  env_["ProgramData"] = env_path(program_data_);
}

Agent::~Agent() { stop(); }

void Agent::set_env(const std::string& name, std::optional<std::string> value) {
  // nullopt keeps the name in the map without passing it; for ProgramData under Wine,
  // launch_args() then deletes the variable.
  env_[name] = std::move(value);
}

fs::path Agent::machine_dir() {
  fs::path dir = program_data_ / "Halvora" / "PrintAgent";
  fs::create_directories(dir);
  return dir;
}

void Agent::write_exe_config(std::string_view bytes) {
  write_file(exe_dir_ / "zpl_agent_config.json", bytes);
}

void Agent::write_machine_config(std::string_view bytes) {
  write_file(machine_dir() / "zpl_agent_config.json", bytes);
}

// The child's environment is built from scratch: PATH, HOME, sanitizer options, Wine's variables,
// then the names set through set_env.
void Agent::spawn() {
  if (running_) throw std::logic_error("agent already started");

  std::vector<std::string> env_strings;
  auto pass = [&](const char* name) {
    if (auto value = getenv_opt(name)) env_strings.push_back(std::string(name) + "=" + *value);
  };
  env_strings.push_back("PATH=" + getenv_opt("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  pass("HOME");
  // One log folder per start, counted by starts_, so reports from different starts of the same
  // Agent are kept apart.
  log_dir_ = sanitizer_logs_.path() / ("start-" + std::to_string(++starts_));
  fs::create_directories(log_dir_);
  // The last setting of a flag wins, so the runner's own log_path yields.
  for (const char* tool : {"ASAN", "UBSAN", "TSAN"}) {
    // Example: ASAN_OPTIONS="detect_leaks=1" becomes
    // ASAN_OPTIONS=detect_leaks=1:log_path=<log_dir>/ASAN.
    const std::string name = std::string(tool) + "_OPTIONS";
    std::string options = getenv_opt(name.c_str()).value_or("");
    if (!options.empty()) options += ':';
    options += "log_path=" + (log_dir_ / tool).string();
    env_strings.push_back(name + "=" + options);
  }
  if (under_wine()) {
    pass("WINEPREFIX");
    pass("DISPLAY");
    // WINEDEBUG defaults to -all unless the runner set its own.
    env_strings.push_back("WINEDEBUG=" + getenv_opt("WINEDEBUG").value_or("-all"));
  }
  for (const auto& [name, value] : env_) {
    // Under Wine, cmd sets ProgramData (see launch_args()).
    if (under_wine() && name == "ProgramData") continue;
    if (value) env_strings.push_back(name + "=" + *value);
  }

  // argv and envp point into args and env_strings, which live until spawn returns, past the
  // posix_spawn call.
  std::vector<std::string> args = launch_args();

  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out_fds[2];
  int err_fds[2];
  int wake_fds[2];
  // All ends are close-on-exec, so the child keeps only the copies dup2'd onto 1 and 2; the wake
  // pipe lets finish_collecting break the collector's poll.
  if (pipe2(out_fds, O_CLOEXEC) != 0 || pipe2(err_fds, O_CLOEXEC) != 0 ||
      pipe2(wake_fds, O_CLOEXEC) != 0) {
    fail_errno("pipe2");
  }
  out_pipe_ = Fd(out_fds[0]);
  // The write ends are held here and closed when spawn returns, so the collector sees end of
  // stream once the agent and its helpers close theirs.
  Fd out_write(out_fds[1]);
  err_pipe_ = Fd(err_fds[0]);
  Fd err_write(err_fds[1]);
  wake_read_ = Fd(wake_fds[0]);
  wake_write_ = Fd(wake_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, so the agent never waits on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // The child starts in root, where launch_args' relative exe path resolves.
  posix_spawn_file_actions_addchdir_np(&actions, root_.path().c_str());
  // Wine starts the agent as a process of its own, not a child of cmd's:
  // only its group (inherited) ties it to this start.
  own_group_ = under_wine();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session makes pid_ the leader of its own group, so kill(-pid_) reaches every process of
  // the start.
  if (own_group_) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const char* program = args[0].c_str();
  const int rc = under_wine()
                     ? posix_spawnp(&pid_, program, &actions, &attributes, argv.data(), envp.data())
                     : posix_spawn(&pid_, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno, so it is copied into errno for
  // fail_errno.
  if (rc != 0) {
    errno = rc;
    fail_errno("posix_spawn " + args[0]);
  }
  running_ = true;
  {
    // The buffers are cleared under the lock before the collector starts, so output left over from
    // an earlier start is dropped.
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
    collecting_ = true;
  }
  collector_ = std::thread([this] { collect(); });
}

// Under Wine: wine cmd /c "set ProgramData=...&& exe\<agent>.exe". The agent
// is named relative to the current folder, so that no quotes are needed
// (wine would escape them for cmd with backslashes). "set NAME=" deletes the
// variable; when there was none it fails, and the agent starts all the same.
// cmd passes its standard handles and the agent's exit status on, and adds
// nothing to either stream.
std::vector<std::string> Agent::launch_args() const {
  // Run directly: the copied agent's full path is the only argument.
  if (!under_wine()) return {exe_path_.string()};
  const auto found = env_.find("ProgramData");
  const std::optional<std::string> program_data =
      found == env_.end() ? std::nullopt : found->second;
  std::string line = "set ProgramData=";
  if (!program_data) {
    // With no value, "set ProgramData=" deletes the variable and the agent starts after it.
    line += "& ";
  } else if (program_data->empty()) {
    throw std::logic_error(
        "cmd cannot give the agent an empty ProgramData; check "
        "empty_program_data_settable()");
  } else {
    // No blank before &&, so none ends up in the value. Example: Z:\tmp\x gives "set
    // ProgramData=Z:\tmp\x&& exe\agent.exe".
    line += cmd_escaped(*program_data) + "&& ";
  }
  // Relative to root, the spawn's working folder: exe/agent.exe becomes exe\agent.exe.
  std::string exe = exe_path_.lexically_relative(root_.path()).string();
  std::replace(exe.begin(), exe.end(), '/', '\\');
  if (exe.find_first_of(" \t") != std::string::npos) {
    throw std::runtime_error("cmd cannot start an agent named with blanks: " + exe);
  }
  line += cmd_escaped(exe);
  return {agent_launcher(), "cmd", "/c", line};
}

// Drains both pipes into out_ and err_ until both reach their end or
// finish_collecting() gives up (a launcher's helper may keep a copy open).
void Agent::collect() {
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {
        {out_pipe_.get(), POLLIN, 0}, {err_pipe_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    // A negative fd makes poll skip a stream that has already ended.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    // Any poll error other than EINTR ends collecting.
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A wake byte ends collecting even while a pipe is still open.
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // End of stream or a read error closes only that one stream.
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      // Appends under the lock and wakes start() and wait_for_lines(), which wait on changed_.
      std::lock_guard lock(mutex_);
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Tells finish_collecting that both streams ended on their own.
  collecting_ = false;
  changed_.notify_all();
}

void Agent::finish_collecting(std::chrono::milliseconds limit) {
  // After a join the thread is no longer joinable, so a second call returns here.
  if (!collector_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !collecting_; });
  }
  // Written in every case: either it wakes a collector still polling, or it lands unread in the
  // pipe after the thread has ended.
  const char byte = 'x';
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  collector_.join();
  // The read ends close only after the join, so the thread never polls a closed descriptor.
  out_pipe_.reset();
  err_pipe_.reset();
}

bool Agent::reap(bool block) {
  // Returns true once the agent has been reaped, and at once when it is not running.
  if (!running_) return true;
  if (own_group_) {
    // The ended launcher stays unreaped while the rest of its group is
    // ended: until then no other group can take its id.
    siginfo_t info{};
    int rc = 0;
    do {
      // WNOWAIT sees the launcher's exit but leaves it unreaped; without WNOHANG this call blocks
      // until the exit.
      rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (rc != 0 && errno == EINTR);
    // With WNOHANG and no exit yet, si_pid stays 0, so this reports the launcher as still running.
    if (rc != 0 || info.si_pid != pid_) return false;
    ::kill(-pid_, SIGKILL);
    await_group_end();
  }
  int status = 0;
  // Reaps the agent (or the launcher) and keeps its status for start() and run_to_exit().
  const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (done == pid_) {
    running_ = false;
    wait_status_ = status;
    return true;
  }
  return false;
}

// Waits until nothing of this start lives on: no process of the launcher's
// group, nor an agent running in this agent's folder (in case one left the
// group). What is still there after 10 s is reported and killed.
void Agent::await_group_end() {
  const std::string name = exe_path_.filename().string();
  const auto deadline = Clock::now() + 10s;
  // Polls every 20 ms for up to 10 s.
  std::vector<ProcessEntry> left = processes_of(pid_, root_.path(), name);
  while (!left.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    left = processes_of(pid_, root_.path(), name);
  }
  if (left.empty()) return;
  std::string listing;
  for (const auto& process : left) {
    ::kill(process.pid, SIGKILL);
    listing += "\n  " + std::to_string(process.pid) + ": " + process.command;
  }
  ADD_FAILURE() << "processes of the agent's start outlived it:" << listing;
}

bool Agent::start() {
  // Waits up to 60 s for the first complete line on stdout, and stops early if the agent exits.
  spawn();
  const auto deadline = Clock::now() + 60s;
  std::unique_lock lock(mutex_);
  while (Clock::now() < deadline) {
    if (out_.find('\n') != std::string::npos) return true;
    // Unlocked around reap(), which can take up to the 10 s of await_group_end, so the collector
    // can keep appending meanwhile.
    lock.unlock();
    const bool ended = reap(false);
    lock.lock();
    if (ended) break;
    // Wakes on new output or after 50 ms, when it checks again for an exit.
    changed_.wait_for(lock, 50ms);
  }
  // Checked once more, because the banner may have arrived together with the exit.
  const bool banner = out_.find('\n') != std::string::npos;
  lock.unlock();
  if (banner) return true;
  // stop() joins the collector first, so out() and err() hold everything the agent wrote.
  stop();
  ADD_FAILURE() << "agent did not write its banner; exit status " << wait_status_
                << "\nstdout: " << out() << "\nstderr: " << err();
  return false;
}

// For starts that end by themselves: polls every 20 ms for up to 60 s, and kills the agent if it
// is still running, leaving exited false.
Agent::Exit Agent::run_to_exit() {
  spawn();
  Exit result;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline && !reap(false)) std::this_thread::sleep_for(20ms);
  if (running_) {
    stop();
  } else {
    result.exited = true;
    // The status is set only on a normal exit; death by a signal leaves the default.
    if (WIFEXITED(wait_status_)) result.status = WEXITSTATUS(wait_status_);
    finish_collecting(5s);
    check_sanitizer_logs();
  }
  result.out = out();
  result.err = err();
  return result;
}

// Can be called repeatedly: running_ becomes false, the collector becomes unjoinable and log_dir_
// is cleared.
void Agent::stop() {
  if (running_) {
    ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
    reap(true);
  }
  // A shorter limit under Wine, where a launcher's helper may keep a pipe open to the end.
  finish_collecting(under_wine() ? 3s : 10s);
  check_sanitizer_logs();
}

// Sanitizers write "<log_path>.<pid>"; a killed agent has written what it
// found by then, as every report is written when it is made.
void Agent::check_sanitizer_logs() {
  // Skipped while the agent runs and after one check, since log_dir_ is cleared below.
  if (log_dir_.empty() || running_) return;
  std::error_code error;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(log_dir_, error)) logs.push_back(entry.path());
  // Sorted so reports appear in a stable order.
  std::sort(logs.begin(), logs.end());
  // Every file present is a report, and each becomes its own failure.
  for (const fs::path& log : logs) {
    std::ifstream file(log, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    ADD_FAILURE() << "the agent wrote a sanitizer report (" << log.filename().string() << "):\n"
                  << report;
  }
  log_dir_.clear();
}

// Returns a copy taken under the lock, since the collector may be appending.
std::string Agent::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Agent::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Only complete lines are returned; text after the last newline is left out. Under Wine a trailing
// CR is removed.
std::vector<std::string> Agent::out_lines() const {
  const std::string text = out();
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::string line = text.substr(begin, end - begin);
    if (under_wine() && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Counts newlines in everything collected so far, and returns false when the limit passes first.
bool Agent::wait_for_lines(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= count;
  });
}

// ---------------------------------------------------------------------------

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& line : headers) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || !iequals(std::string_view(line).substr(0, colon), name)) {
      continue;
    }
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
  }
  return std::nullopt;
}

std::vector<std::string> Reply::header_names() const {
  std::vector<std::string> names;
  // A line with no colon gives its whole text as the name.
  for (const auto& line : headers) names.push_back(line.substr(0, line.find(':')));
  return names;
}

// Without a blank line, has_head stays false and the body stays empty, with everything kept in
// raw.
Reply parse_reply(std::string raw, bool ended) {
  Reply reply;
  reply.raw = std::move(raw);
  reply.ended = ended;
  const auto head_end = reply.raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  reply.has_head = true;
  reply.body = reply.raw.substr(head_end + 4);
  std::size_t begin = 0;
  bool first = true;
  // The bound head_end + 2 includes the last header's CRLF. Example: "HTTP/1.0 200 OK\r\nA:
  // b\r\n\r\nx" gives status "HTTP/1.0 200 OK", header "A: b" and body "x".
  while (begin < head_end + 2) {
    const auto end = reply.raw.find("\r\n", begin);
    std::string line = reply.raw.substr(begin, end - begin);
    if (first) {
      reply.status_line = std::move(line);
      first = false;
    } else {
      reply.headers.push_back(std::move(line));
    }
    begin = end + 2;
  }
  return reply;
}

// Reads until the peer ends or fails, or until the deadline; ended stays false only when the time
// ran out with the connection still open.
Reply read_reply(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string raw;
  bool ended = false;
  while (true) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;  // end of stream or reset: either way the agent is done
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_reply(std::move(raw), ended);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Reply send_request(int port, std::string_view request, const SendOptions& options) {
  Fd fd = connect_loopback(port);
  // Returns an empty Reply without a head, so expect_agent_response then fails its first
  // assertion.
  if (!fd.valid()) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
    return Reply{};
  }
  const int one = 1;
  // Sends without delay, so each piece goes out on its own.
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A single deadline covers both sending and reading.
  const auto deadline = Clock::now() + options.timeout;

  // The agent may answer and close before taking every byte (a request
  // line over the limit, a body past the cap); then stop sending and read.
  std::size_t sent = 0;
  // A piece of 0 sends the whole request at once.
  const std::size_t piece = options.piece == 0 ? request.size() : options.piece;
  bool send_failed = false;
  while (sent < request.size() && !send_failed) {
    const std::size_t end = std::min(request.size(), sent + piece);
    while (sent < end) {
      pollfd pfd{fd.get(), POLLOUT, 0};
      // Stops sending once the socket stays unwritable until the deadline.
      if (poll(&pfd, 1, remaining_ms(deadline)) <= 0) {
        send_failed = true;
        break;
      }
      const ssize_t n = ::send(fd.get(), request.data() + sent, end - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        send_failed = true;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    // The pause comes between pieces, never after the last one.
    if (options.pause.count() > 0 && sent < request.size()) {
      std::this_thread::sleep_for(options.pause);
    }
  }
  // Half-closes the request side, so the agent sees end of stream; skipped after a failed send.
  if (options.shutdown_write && !send_failed) ::shutdown(fd.get(), SHUT_WR);

  // A deadline already passed gives a negative span, which remaining_ms turns into 0, so one
  // immediate read attempt is still made.
  return read_reply(fd.get(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Sends once without reading a reply, then closes the socket on return.
void send_and_close(int port, std::string_view request) {
  Fd fd = connect_loopback(port);
  ASSERT_TRUE(fd.valid());
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
}

// No headers at all, just the request line and the blank line.
Reply get(int port, std::string_view target) {
  return send_request(port, "GET " + std::string(target) + " HTTP/1.0\r\n\r\n");
}

Reply head(int port, std::string_view target) {
  return send_request(port, "HEAD " + std::string(target) + " HTTP/1.0\r\n\r\n");
}

// Content-Length counts the body's bytes.
Reply post(int port, std::string_view target, std::string_view body, const SendOptions& options) {
  std::string request = "POST " + std::string(target) + " HTTP/1.0\r\nContent-Type: " +
                        "application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + std::string(body);
  return send_request(port, request, options);
}

// The body of a health answer, with its members in the agent's order and a fixed version string.
std::string health_body(std::string_view host, int port, std::string_view default_ip,
                        long long default_port) {
  return "{\"ok\": true, \"version\": \"1.1.3\", \"host\": \"" + std::string(host) +
         "\", \"port\": " + std::to_string(port) + ", \"default_ip\": \"" +
         std::string(default_ip) + "\", \"default_port\": " + std::to_string(default_port) + "}";
}

bool is_recent_imf_fixdate(const std::string& value) {
  // Checks the exact shape first, since strptime on its own would take looser text.
  static const std::regex form(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
  if (!std::regex_match(value, form)) return false;
  std::tm parts{};
  if (strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) return false;
  // timegm reads the parts as UTC; the date must lie within 300 s of now in either direction.
  const std::time_t when = timegm(&parts);
  return std::abs(std::difftime(when, std::time(nullptr))) < 300;
}

void expect_agent_response(const Reply& reply, std::string_view status_line,
                           std::string_view content_type, std::string_view body) {
  ASSERT_TRUE(reply.has_head) << "raw: " << reply.raw;
  EXPECT_TRUE(reply.ended) << "the agent did not end the connection";
  EXPECT_EQ(reply.status_line, status_line);
  // The names must match in this exact order, and only these.
  const std::vector<std::string> names = {"Server",
                                          "Date",
                                          "Content-Type",
                                          "Access-Control-Allow-Origin",
                                          "Access-Control-Allow-Headers",
                                          "Access-Control-Allow-Methods",
                                          "Access-Control-Allow-Private-Network",
                                          "Access-Control-Allow-Local-Network",
                                          "Connection"};
  ASSERT_EQ(reply.header_names(), names) << "raw: " << reply.raw;
  EXPECT_FALSE(reply.header("Server").value_or("").empty());
  // headers[1] is Date, given the order checked above.
  EXPECT_TRUE(is_recent_imf_fixdate(reply.header("Date").value_or(""))) << reply.headers[1];
  const std::vector<std::string> expected = {
      "Content-Type: " + std::string(content_type),
      "Access-Control-Allow-Origin: *",
      "Access-Control-Allow-Headers: Content-Type, Access-Control-Request-Private-Network, "
      "Access-Control-Request-Local-Network",
      "Access-Control-Allow-Methods: POST, GET, OPTIONS, HEAD",
      "Access-Control-Allow-Private-Network: true",
      "Access-Control-Allow-Local-Network: true",
      "Connection: close"};
  // Compared from the third header on, after Server and Date, whose values change between replies.
  EXPECT_EQ(std::vector<std::string>(reply.headers.begin() + 2, reply.headers.end()), expected);
  EXPECT_EQ(reply.body, body);
}

// The shape of the server's own errors: no CORS headers at all, and a text/html body that names
// the code.
void expect_standard_error(const Reply& reply, int code, bool head_request) {
  ASSERT_TRUE(reply.has_head) << "raw: " << reply.raw;
  EXPECT_TRUE(reply.ended) << "the agent did not end the connection";
  const std::string prefix = "HTTP/1.0 " + std::to_string(code) + " ";
  EXPECT_EQ(reply.status_line.substr(0, prefix.size()), prefix) << reply.status_line;
  const std::vector<std::string> names = {"Server", "Date", "Connection", "Content-Type",
                                          "Content-Length"};
  EXPECT_EQ(reply.header_names(), names) << "raw: " << reply.raw;
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_EQ(reply.header("Content-Type"), "text/html;charset=utf-8");
  EXPECT_TRUE(is_recent_imf_fixdate(reply.header("Date").value_or("")));
  for (const auto& name : reply.header_names()) {
    EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << "CORS header on a standard error: " << name;
  }
  const std::string length = reply.header("Content-Length").value_or("-");
  if (head_request) {
    EXPECT_EQ(reply.body, "");
    // For HEAD, the body is empty while Content-Length still gives a non-zero length.
    EXPECT_NE(length, "0");
  } else {
    EXPECT_EQ(length, std::to_string(reply.body.size()));
    EXPECT_NE(reply.body.find(std::to_string(code)), std::string::npos) << reply.body;
  }
}

// ---------------------------------------------------------------------------

FakePrinter::FakePrinter() : FakePrinter(Options{}) {}

FakePrinter::FakePrinter(Options options) : options_(options) {
  // Backlog 16; the listener is bound before the thread starts, so port() is valid on return.
  listener_ = listen_on(options_.address, 16, options_.receive_buffer);
  port_ = local_port(listener_.get());
  int wake_fds[2];
  if (pipe2(wake_fds, O_CLOEXEC) != 0) fail_errno("pipe2");
  wake_read_ = Fd(wake_fds[0]);
  wake_write_ = Fd(wake_fds[1]);
  // The thread starts last, after every member it uses has been set.
  thread_ = std::thread([this] { run(); });
}

FakePrinter::~FakePrinter() {
  const char byte = 'x';
  // The wake byte ends run(); the join comes before the members are destroyed.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  thread_.join();
}

void FakePrinter::run() {
  while (true) {
    std::vector<pollfd> fds = {{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    std::vector<std::size_t> index;
    {
      std::lock_guard lock(mutex_);
      // Connections are read only when reading is on and read_after connections have been
      // accepted; until then their bytes stay unread in the sockets.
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
    // The wake pipe ends the thread before anything else is handled.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      Fd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        std::lock_guard lock(mutex_);
        // Every accepted connection is recorded, opened now with no bytes and no close time.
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
      // fds from index 2 map back to open_ and connections_ through index.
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
  // True once at least count connections have been accepted within the limit.
  return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
}

bool FakePrinter::wait_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts connections that have a close time, whatever their order.
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(connections_.begin(), connections_.end(),
                             [](const Connection& c) { return c.closed.has_value(); })) >= count;
  });
}

// ---------------------------------------------------------------------------

bool connect_hangs(int port, std::chrono::milliseconds limit) {
  // Non-blocking, so connect returns EINPROGRESS instead of waiting.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Success or refusal at once means no hang.
    return false;
  }
  if (errno != EINPROGRESS) return false;
  pollfd pfd{fd.get(), POLLOUT, 0};
  // True only when the connection neither completes nor fails within the limit.
  return poll(&pfd, 1, static_cast<int>(limit.count())) == 0;
}

Blackhole::Blackhole() {
  // Backlog 0 and never accepted: connections queue until the queue is full.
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
    // Completed fillers are kept open so they stay in the queue.
    fillers_.push_back(std::move(fd));
  }
  // All 8 attempts completed, so no hanging port can be offered.
  throw std::runtime_error("blackhole: the listen queue never filled");
}

// Measures how many bytes one connection takes while its receiver never reads, up to cap; the
// receiver's buffer comes from receive_buffer through the listener.
std::size_t unread_capacity(int receive_buffer, std::size_t cap) {
  Fd listener = listen_loopback(1, receive_buffer);
  Fd sender = connect_loopback(local_port(listener.get()));
  Fd receiver(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // A non-blocking sender gets an error once the buffers are full instead of waiting.
  set_nonblocking(sender.get(), true);
  const std::string chunk(65536, 'x');
  std::size_t total = 0;
  // A window that is still opening may take a moment; stop after a quiet
  // stretch.
  auto quiet_since = Clock::now();
  // Stops at cap or after 500 ms without a successful send.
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

}  // namespace bb
