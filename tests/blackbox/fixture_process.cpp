// Black-box fixture: the agent process. Starts the built agent (directly,
// or through wine and cmd for a Windows build) with an environment and
// folders of its own, captures its output and ends every process it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fixture.h"
#include "fixture_detail.h"

namespace bb {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// `text` for a cmd command line, where it is read once: the characters that
// cmd would act on are escaped with ^. A percent sign cannot be escaped there
// (cmd expands %NAME% even after ^), nor can a quote be passed through wine,
// which wraps the whole command line in quotes.
std::string cmd_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%' || c == '"' || c == '\r' || c == '\n' || c == '\0') {
      throw std::runtime_error("cannot be passed through cmd: '" + std::string(text) + "'");
    }
    if (c == '&' || c == '|' || c == '<' || c == '>' || c == '^' || c == '(' || c == ')') {
      escaped += '^';
    }
    escaped += c;
  }
  return escaped;
}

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
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string number = entry.path().filename().string();
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
      continue;
    }
    const std::string stat = read_proc_file(entry.path() / "stat");
    // "pid (comm) state ppid pgrp ...": comm may hold anything, even ')'.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = '?';
    long process_group = 0;
    const int fields = std::sscanf(stat.c_str() + paren + 1, " %c %*d %ld", &state, &process_group);
    if (fields != 2 || state == 'Z' || state == 'X') continue;
    std::string command = read_proc_file(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    std::error_code no_link;
    const bool in_dir = fs::read_symlink(entry.path() / "cwd", no_link) == dir;
    if (process_group == group || (in_dir && command.find(name) != std::string::npos)) {
      found.push_back({static_cast<pid_t>(std::stol(number)), command});
    }
  }
  return found;
}

// "Halvora ZPL print agent v<version> listening on http://<host>:<port>",
// with a carriage return before the newline on Windows.
bool is_banner(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string head = std::string("Halvora ZPL print agent v") + ZPL_AGENT_VERSION;
  return line.substr(0, head.size()) == head &&
         line.find(" listening on http://", head.size()) == head.size();
}

}  // namespace

std::string agent_binary() {
  if (auto path = getenv_opt("ZPL_AGENT"); path && !path->empty()) return *path;
  return ZPL_AGENT_PATH;
}

std::string agent_launcher() { return getenv_opt("ZPL_AGENT_LAUNCHER").value_or(""); }

bool under_wine() { return !agent_launcher().empty(); }

bool empty_program_data_settable() { return !under_wine(); }

std::string env_path(const fs::path& path) {
  std::string text = path.string();
  if (!under_wine()) return text;
  std::replace(text.begin(), text.end(), '/', '\\');
  return "Z:" + text;
}

Agent::Agent() {
  exe_dir_ = root_.path() / "exe";
  program_data_ = root_.path() / "programdata";
  fs::create_directories(exe_dir_);
  fs::create_directories(program_data_);
  const fs::path source = agent_binary();
  exe_path_ = exe_dir_ / source.filename();
  fs::copy_file(source, exe_path_);
  fs::permissions(exe_path_, fs::perms::owner_all, fs::perm_options::add);
  port_ = free_port();
  env_["ZPL_PORT"] = std::to_string(port_);
  env_["ProgramData"] = env_path(program_data_);
}

Agent::~Agent() { stop(); }

void Agent::set_env(const std::string& name, std::optional<std::string> value) {
  env_[name] = std::move(value);
}

fs::path Agent::machine_dir() {
  fs::path dir = program_data_ / "Halvora" / "PrintAgent";
  if (fs::create_directories(dir)) {
    // As an administrator's folder is, whatever the umask: writable by its
    // owner only, or the policy in it would not be taken.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
  return dir;
}

void Agent::write_exe_config(std::string_view bytes) {
  write_file(exe_dir_ / "zpl_agent_config.json", bytes);
}

void Agent::write_machine_config(std::string_view bytes) {
  write_file(machine_dir() / "zpl_agent_config.json", bytes);
}

void Agent::spawn() {
  if (running_) throw std::logic_error("agent already started");

  std::vector<std::string> env_strings;
  auto pass = [&](const char* name) {
    if (auto value = getenv_opt(name)) env_strings.push_back(std::string(name) + "=" + *value);
  };
  env_strings.push_back("PATH=" + getenv_opt("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  pass("HOME");
  log_dir_ = sanitizer_logs_.path() / ("start-" + std::to_string(++starts_));
  fs::create_directories(log_dir_);
  // The last setting of a flag wins, so the runner's own log_path yields.
  for (const char* tool : {"ASAN", "UBSAN", "TSAN"}) {
    const std::string name = std::string(tool) + "_OPTIONS";
    std::string options = getenv_opt(name.c_str()).value_or("");
    if (!options.empty()) options += ':';
    options += "log_path=" + (log_dir_ / tool).string();
    env_strings.push_back(name + "=" + options);
  }
  if (under_wine()) {
    pass("WINEPREFIX");
    pass("DISPLAY");
    env_strings.push_back("WINEDEBUG=" + getenv_opt("WINEDEBUG").value_or("-all"));
  }
  for (const auto& [name, value] : env_) {
    // Under Wine, cmd sets ProgramData (see launch_args()).
    if (under_wine() && name == "ProgramData") continue;
    if (value) env_strings.push_back(name + "=" + *value);
  }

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
  if (pipe2(out_fds, O_CLOEXEC) != 0 || pipe2(err_fds, O_CLOEXEC) != 0 ||
      pipe2(wake_fds, O_CLOEXEC) != 0) {
    fail_errno("pipe2");
  }
  out_pipe_ = Fd(out_fds[0]);
  Fd out_write(out_fds[1]);
  err_pipe_ = Fd(err_fds[0]);
  Fd err_write(err_fds[1]);
  wake_read_ = Fd(wake_fds[0]);
  wake_write_ = Fd(wake_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawn_file_actions_addchdir_np(&actions, root_.path().c_str());
  // Wine starts the agent as a process of its own, not a child of cmd's:
  // only its group (inherited) ties it to this start.
  own_group_ = under_wine();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group_) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const char* program = args[0].c_str();
  const int rc = under_wine()
                     ? posix_spawnp(&pid_, program, &actions, &attributes, argv.data(), envp.data())
                     : posix_spawn(&pid_, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    fail_errno("posix_spawn " + args[0]);
  }
  running_ = true;
  {
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
    collecting_ = true;
  }
  collector_ = std::thread([this] { collect(); });
}

// Under Wine: wine cmd /c "set ProgramData=...&& Z:\...\exe\<agent>.exe".
// The agent is named by its whole path, which holds no blank, so that no
// quotes are needed (wine would escape them for cmd with backslashes) and
// nothing depends on the folder that cmd starts in. "set NAME=" deletes
// the variable; when there was none it fails, and the agent starts all the
// same. cmd passes its standard handles and the agent's exit status on, and
// adds nothing to either stream.
std::vector<std::string> Agent::launch_args() const {
  if (!under_wine()) return {exe_path_.string()};
  const auto found = env_.find("ProgramData");
  const std::optional<std::string> program_data =
      found == env_.end() ? std::nullopt : found->second;
  std::string line = "set ProgramData=";
  if (!program_data) {
    line += "& ";
  } else if (program_data->empty()) {
    throw std::logic_error(
        "cmd cannot give the agent an empty ProgramData; check "
        "empty_program_data_settable()");
  } else {
    line += cmd_escaped(*program_data) + "&& ";
  }
  const std::string exe = env_path(exe_path_);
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
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      std::lock_guard lock(mutex_);
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  collecting_ = false;
  changed_.notify_all();
}

void Agent::finish_collecting(std::chrono::milliseconds limit) {
  if (!collector_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !collecting_; });
  }
  const char byte = 'x';
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  collector_.join();
  out_pipe_.reset();
  err_pipe_.reset();
}

bool Agent::reap(bool block) {
  if (!running_) return true;
  if (own_group_) {
    // The ended launcher stays unreaped while the rest of its group is
    // ended: until then no other group can take its id.
    siginfo_t info{};
    int rc = 0;
    do {
      rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || info.si_pid != pid_) return false;
    ::kill(-pid_, SIGKILL);
    await_group_end();
  }
  int status = 0;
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
  spawn();
  const auto deadline = Clock::now() + 60s;
  std::unique_lock lock(mutex_);
  while (Clock::now() < deadline) {
    if (const auto end = out_.find('\n'); end != std::string::npos) {
      const std::string first = out_.substr(0, end);
      lock.unlock();
      if (is_banner(first)) return true;
      // Under Wine this is cmd saying that it could not start the agent.
      stop();
      ADD_FAILURE() << "agent did not start: its first line is not its banner but \"" << first
                    << "\"\nstdout: " << out() << "\nstderr: " << err();
      return false;
    }
    lock.unlock();
    const bool ended = reap(false);
    lock.lock();
    if (ended) break;
    changed_.wait_for(lock, 50ms);
  }
  const bool line = out_.find('\n') != std::string::npos;
  lock.unlock();
  if (line) return true;
  stop();
  ADD_FAILURE() << "agent did not write its banner; exit status " << wait_status_
                << "\nstdout: " << out() << "\nstderr: " << err();
  return false;
}

Agent::Exit Agent::run_to_exit() {
  spawn();
  Exit result;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline && !reap(false)) std::this_thread::sleep_for(20ms);
  if (running_) {
    stop();
  } else {
    result.exited = true;
    if (WIFEXITED(wait_status_)) result.status = WEXITSTATUS(wait_status_);
    finish_collecting(5s);
    check_sanitizer_logs();
  }
  result.out = out();
  result.err = err();
  return result;
}

void Agent::stop() {
  if (running_) {
    ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
    reap(true);
  }
  finish_collecting(under_wine() ? 3s : 10s);
  check_sanitizer_logs();
}

// Sanitizers write "<log_path>.<pid>"; a killed agent has written what it
// found by then, as every report is written when it is made.
void Agent::check_sanitizer_logs() {
  if (log_dir_.empty() || running_) return;
  std::error_code error;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(log_dir_, error)) logs.push_back(entry.path());
  std::sort(logs.begin(), logs.end());
  for (const fs::path& log : logs) {
    std::ifstream file(log, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    ADD_FAILURE() << "the agent wrote a sanitizer report (" << log.filename().string() << "):\n"
                  << report;
  }
  log_dir_.clear();
}

std::string Agent::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Agent::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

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

bool Agent::wait_for_lines(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= count;
  });
}

}  // namespace bb
