// Black-box fixture: starts the built agent as a child process with a
// controlled environment and folders of its own, and talks to it over real
// loopback sockets. Also provides stand-ins for printers: a recording fake
// printer, a port on which nothing listens and a blackhole that never
// completes a connection.
//
// POSIX only (the tests run on Linux); a Windows build of the agent can be
// started through a launcher such as wine.
//
// The one header that tests include. Its parts, one job each:
// fixture_files.cpp (temporary folders and files),
// fixture_process.cpp (the agent process), fixture_client.cpp (the raw
// HTTP client), fixture_printers.cpp (printer stand-ins),
// fixture_zpl_printer.cpp (a printer that answers the status question) and
// fixture_expect.cpp (expectations about replies and the console).
// Descriptors and loopback ports come from support/loopback.h, which the
// stress tool shares.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/cors.h"
#include "support/loopback.h"

namespace bb {

using test_support::Clock;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// What is started, and how.

// The agent to copy and start: $ZPL_AGENT, else the path CMake built.
std::string agent_binary();
// $ZPL_AGENT_LAUNCHER (such as "wine"); empty means the agent runs directly.
std::string agent_launcher();
// True when the agent runs through a launcher (a Windows build under Wine).
bool under_wine();
// Whether an empty, but set, ProgramData reaches the agent. Wine sets
// ProgramData from its own registry for a process started from Linux, so
// under Wine the agent is started through cmd, which sets it; but there
// "set NAME=" deletes the variable instead of emptying it.
bool empty_program_data_settable();
// A local path as the agent must see it in its environment: unchanged when
// it runs directly, "Z:\..." when it runs under Wine.
std::string env_path(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Small owners.

// Descriptors, loopback ports and the socket-buffer probe are shared with
// the stress tool (support/loopback.h).
using test_support::can_bind;
using test_support::connect_loopback;
using test_support::Fd;
using test_support::free_port;
using test_support::listen_loopback;
using test_support::listen_on;
using test_support::local_port;
using test_support::refused_port;
using test_support::unread_capacity;
// The CORS header set, shared with the stress tool (support/cors.h).
using test_support::cors_header_lines;
using test_support::with_cors_names;

// A fresh folder under the system's temporary folder, removed with
// everything in it when the owner goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);

// ---------------------------------------------------------------------------
// The agent process.

class Agent {
 public:
  struct Exit {
    bool exited = false;  // ended within the time limit, by itself
    int status = -1;      // exit status when it exited normally, else -1
    std::string out;
    std::string err;
  };

  // Makes the executable folder (with a copy of the agent) and the
  // ProgramData folder; ZPL_PORT is preset to a free port, ProgramData to
  // the temporary folder. Nothing is started yet.
  Agent();
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Sets (value) or removes (nullopt) one variable of the agent's
  // environment. An empty value is a set variable.
  void set_env(const std::string& name, std::optional<std::string> value);

  // The port preset in ZPL_PORT.
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& exe_dir() const { return exe_dir_; }
  [[nodiscard]] const std::filesystem::path& program_data() const { return program_data_; }
  // The agent's current folder (it holds exe_dir() and program_data()).
  [[nodiscard]] const std::filesystem::path& work_dir() const { return root_.path(); }
  // <ProgramData>/Halvora/PrintAgent, created on first use.
  std::filesystem::path machine_dir();
  void write_exe_config(std::string_view bytes);
  void write_machine_config(std::string_view bytes);

  // Sanitizer builds of the agent get the runner's ASAN_OPTIONS,
  // UBSAN_OPTIONS and TSAN_OPTIONS with a log_path of a fresh folder per
  // start; once the agent has ended (stop(), run_to_exit()), any report
  // found there fails the current test. A report on standard error alone
  // would fail only the tests that look at it.

  // Starts the agent and waits (60 s) for its first line on standard output.
  // Records a test failure with everything captured and returns false when
  // no banner came.
  [[nodiscard]] bool start();
  // Starts the agent and waits (60 s) for it to end: for start failures.
  Exit run_to_exit();
  // Kills the agent (if running) and collects the rest of its output.
  void stop();

  // Output captured so far (complete after stop()).
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;
  // Standard output split into lines (line ends removed; under Wine a CR
  // before the LF is dropped too).
  [[nodiscard]] std::vector<std::string> out_lines() const;
  // Waits until standard output holds `count` complete lines.
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit = 60s);

 private:
  void spawn();
  std::vector<std::string> launch_args() const;
  bool reap(bool block);
  void await_group_end();
  void collect();
  void finish_collecting(std::chrono::milliseconds limit);
  void check_sanitizer_logs();

  TempDir root_;
  TempDir sanitizer_logs_;
  std::filesystem::path log_dir_;  // of the current start; empty once checked
  int starts_ = 0;
  std::filesystem::path exe_dir_;
  std::filesystem::path exe_path_;
  std::filesystem::path program_data_;
  std::map<std::string, std::optional<std::string>> env_;
  int port_ = 0;

  pid_t pid_ = -1;
  // The launcher leads a session of its own, whose group holds every
  // process it starts (wine, cmd, the agent), so that all of them can be
  // ended together.
  bool own_group_ = false;
  bool running_ = false;
  int wait_status_ = 0;
  Fd out_pipe_;
  Fd err_pipe_;
  Fd wake_read_;
  Fd wake_write_;
  std::thread collector_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool collecting_ = false;
};

// ---------------------------------------------------------------------------
// Raw HTTP client.

struct SendOptions {
  // Send the request in pieces of this many bytes (0: in one go), with
  // `pause` after each piece.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // End the sending side once every byte is out.
  bool shutdown_write = false;
  // How long to wait for the end of the reply.
  std::chrono::milliseconds timeout = 40s;
  // The loopback address to connect to (another 127.x: an agent that
  // listens on every interface).
  const char* address = "127.0.0.1";
};

struct Reply {
  std::string raw;     // every byte received
  bool ended = false;  // the agent ended the connection (EOF or reset) in time
  bool has_head = false;
  std::string status_line;
  std::vector<std::string> headers;  // "Name: value", in order
  std::string body;

  // Value of the first header with this name (letter case ignored).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> header_names() const;
};

Reply parse_reply(std::string raw, bool ended);

// Connects to 127.0.0.1:port (options.address), sends `request` exactly, reads until the
// connection ends or the time limit passes.
Reply send_request(int port, std::string_view request, const SendOptions& options = {});
// Reads from a connected socket until it ends or the time limit passes.
Reply read_reply(int fd, std::chrono::milliseconds timeout = 40s);
// Sends every byte on a connected socket; false when the peer is gone.
bool send_all(int fd, std::string_view bytes);

// Connects, sends `request` and closes at once without reading.
void send_and_close(int port, std::string_view request);

// "GET <target> HTTP/1.0" with an empty header section.
Reply get(int port, std::string_view target);
Reply head(int port, std::string_view target);
// A POST with a Content-Length matching `body`.
Reply post(int port, std::string_view target, std::string_view body,
           const SendOptions& options = {});

// The health payload the agent should send for these values.
std::string health_body(std::string_view host, int port, std::string_view default_ip = "",
                        long long default_port = 9100);

// Checks a response that the agent writes itself: exact status line,
// Server, Date (IMF-fixdate), Content-Type, the CORS set in order, nothing
// else, then exactly `body`; and that the connection was ended.
void expect_agent_response(const Reply& reply, std::string_view status_line,
                           std::string_view content_type, std::string_view body);
// Checks a standard error response of the HTTP facility: the status code,
// Connection close, HTML content type, a Content-Length matching the page
// (no page for HEAD) and no CORS header.
void expect_standard_error(const Reply& reply, int code, bool head_request = false);

// Ends the agent and checks that it wrote no failure report: nothing on
// standard error (sanitizer reports are checked by stop() itself).
void expect_no_failure_report(Agent& agent);

// The one report line of a failed start: `head` exactly, then the system's
// own description when `head` ends in ": " (its wording is the system's);
// nothing on standard output, a non-zero exit status.
void expect_start_report(const Agent::Exit& exit, const std::string& head);

// Returns true when the date is an IMF-fixdate within a few minutes of now.
bool is_recent_imf_fixdate(const std::string& value);

// ---------------------------------------------------------------------------
// A private CUPS daemon: its configuration, socket, spool and logs in a
// temporary folder of its own, never the machine's daemon. Queues are raw
// ones whose device is socket://127.0.0.1:PORT of a fake printer, which
// the daemon's socket backend feeds the job's bytes unchanged.

class CupsDaemon {
 public:
  // Why no daemon can run here (a missing program or backend), or nullopt.
  static std::optional<std::string> unavailable();

  // Starts cupsd in the foreground and waits for its socket; records a test
  // failure when it does not come.
  CupsDaemon();
  ~CupsDaemon();
  CupsDaemon(const CupsDaemon&) = delete;
  CupsDaemon& operator=(const CupsDaemon&) = delete;

  // The socket, for CUPS_SERVER.
  [[nodiscard]] std::string server() const;
  // lpadmin and friends against this daemon; each records a failure when
  // the tool fails.
  // `options`: more lpadmin options, as they are written on its command
  // line; `uri_options`: the rest of the device URI ("/?contimeout=1").
  void add_raw_queue(const std::string& name, int port, const std::string& options = "",
                     const std::string& uri_options = "");
  void set_default(const std::string& name);
  void disable(const std::string& name);
  void enable(const std::string& name);

 private:
  void run_tool(const std::string& command_line);

  TempDir dir_;
  pid_t pid_ = -1;
};

// A CUPS client's way to a daemon through a Unix socket of its own, which
// passes every byte both ways, except that once a connection has carried
// `marker` (a job's own bytes) to the daemon, whatever the daemon answers
// on it is held back for `hold` before it goes on: a daemon that confirms
// the document late, after it has taken it.
class HoldingCupsProxy {
 public:
  HoldingCupsProxy(std::string daemon, std::string marker, std::chrono::milliseconds hold);
  ~HoldingCupsProxy();
  HoldingCupsProxy(const HoldingCupsProxy&) = delete;
  HoldingCupsProxy& operator=(const HoldingCupsProxy&) = delete;
  [[nodiscard]] std::string server() const;
  // Answers held back so far.
  [[nodiscard]] int held() const { return held_.load(); }

 private:
  void serve(Fd client);

  TempDir dir_;
  std::string daemon_;
  std::string marker_;
  std::chrono::milliseconds hold_;
  Fd listener_;
  std::atomic<bool> done_{false};
  std::atomic<int> held_{0};
  std::thread accepting_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------
// Printer stand-ins.

// What both fake printers share: the listening socket, a wake pipe that
// tells the serving thread to end, and that thread. The owner holds it as
// its last member, so that the thread is joined before the state it
// touches is gone, and starts it once the rest of the owner is built.
class PrinterThread {
 public:
  explicit PrinterThread(Fd listener);
  ~PrinterThread();
  PrinterThread(const PrinterThread&) = delete;
  PrinterThread& operator=(const PrinterThread&) = delete;

  void start(std::function<void()> body);
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int listener() const { return listener_.get(); }
  // Readable once the owner goes.
  [[nodiscard]] int wake() const { return wake_read_.get(); }

 private:
  Fd listener_;
  int port_ = 0;
  Fd wake_read_;
  Fd wake_write_;
  std::thread thread_;
};

// Listens on 127.0.0.1:0 and records every byte of every connection.
class FakePrinter {
 public:
  struct Options {
    // Never read: connections are accepted and left alone (for the send
    // time-out); they are closed when the printer goes.
    bool read = true;
    // Do not read any connection until this many have been accepted.
    std::size_t read_after = 0;
    // SO_RCVBUF for the listening socket (inherited by accepted ones); 0 =
    // system default.
    int receive_buffer = 0;
    // The loopback address to listen on (another 127.x for a second host).
    const char* address = "127.0.0.1";
    // The port to listen on; 0: one that the system picks.
    int port = 0;
  };
  struct Connection {
    std::string bytes;
    Clock::time_point opened;
    std::optional<Clock::time_point> closed;  // the agent's end arrived
  };

  FakePrinter();
  explicit FakePrinter(Options options);
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  [[nodiscard]] int port() const { return thread_.port(); }
  [[nodiscard]] std::vector<Connection> connections() const;
  // Waits until `count` connections have been accepted / ended by the peer.
  bool wait_opened(std::size_t count, std::chrono::milliseconds limit = 20s) const;
  bool wait_closed(std::size_t count, std::chrono::milliseconds limit = 20s) const;

 private:
  void run();

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::vector<Fd> open_;  // parallel to connections_
  PrinterThread thread_;
};

// The flags and counts of a ZPL printer's host status, and the three frames
// with which it answers "~HS" (the first two alone with `frames` 2).
struct ZplState {
  bool paper_out = false;
  bool paused = false;
  bool buffer_full = false;
  bool partial_format = false;
  bool corrupt_ram = false;
  bool under_temperature = false;
  bool over_temperature = false;
  bool head_open = false;
  bool ribbon_out = false;
  int formats_in_buffer = 0;
  int labels_remaining = 0;
};
std::string zpl_status_answer(const ZplState& state, int frames = 3);
// A mobile printer's answer to "~HS": string 1, and a string 2 of eight
// fields (no labels remaining); no string 3.
std::string zpl_mobile_status_answer(const ZplState& state);
// The answer to "~HQES" as the printers lay it out, with these bits of
// group 1 (and of group 2) of the errors and warnings; each flag is set
// when any of its bits are.
std::string zpl_extended_answer(std::uint32_t errors = 0, std::uint32_t warnings = 0,
                                std::uint32_t errors_group2 = 0);

// A printer on 127.0.0.1:0 that serves one connection at a time: it reads
// until the last question ("~HS") has come, answers each question it
// received with what it is given for it, then records everything until the
// agent ends the connection. With empty answers and nothing to repeat it
// stays silent.
class ZplPrinter {
 public:
  struct Options {
    // The answers to "~HQES" and to "~HS"; an empty one is no answer (a
    // printer that does not know the question, or is in no state to say).
    std::string extended = zpl_extended_answer();
    std::string host = zpl_status_answer({});
    // Answer "~HS" before "~HQES", whatever the order of the questions.
    bool host_first = false;
    // Send the answers in pieces of this many bytes (0: in one go), with
    // `pause` after each.
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};
    // After the answers, send these bytes over and over until the agent goes.
    std::string repeat;
    // End the connection once the answers are out.
    bool close_after_answer = false;
    // End the connection as soon as it is accepted, before reading.
    bool close_at_accept = false;
    // End it by a reset rather than an orderly close.
    bool reset = false;
  };
  using Connection = FakePrinter::Connection;

  explicit ZplPrinter(Options options);
  ZplPrinter(const ZplPrinter&) = delete;
  ZplPrinter& operator=(const ZplPrinter&) = delete;

  [[nodiscard]] int port() const { return thread_.port(); }
  // Connections served so far; `bytes` is what the agent wrote.
  [[nodiscard]] std::vector<Connection> connections() const;
  // Waits until `count` connections have been served to their end.
  bool wait_served(std::size_t count, std::chrono::milliseconds limit = 20s) const;

 private:
  void run();
  void serve(Fd connection);
  // The answers to the questions in `received`, in the order due.
  [[nodiscard]] std::string answers(std::string_view received) const;
  // Waits for `events` on `fd` (or the owner's end); the revents, or 0 once
  // the owner goes or `limit` passes.
  short wait(int fd, short events, std::chrono::milliseconds limit) const;
  bool send_bytes(int fd, std::string_view bytes) const;

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Connection> served_;
  PrinterThread thread_;
};

// A listener with backlog 0 whose queue is full, so that a connection
// attempt to its port is neither accepted nor refused: it times out.
class Blackhole {
 public:
  Blackhole();
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::size_t fillers() const { return fillers_.size(); }

 private:
  Fd listener_;
  std::vector<Fd> fillers_;
  int port_ = 0;
};

// True when a connect to 127.0.0.1:port neither completes nor fails within
// `limit`.
bool connect_hangs(int port, std::chrono::milliseconds limit);

}  // namespace bb
