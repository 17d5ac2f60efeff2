// A ZPL label printer with a print engine, for the programs that drive the
// agent from outside (the black-box tests and the benchmark). It listens on
// 127.0.0.1:0 and serves one connection at a time, as a raw port does:
//
// - a job's formats (^XA ... ^XZ, each with its ^PQ count, 1 without one)
//   join the buffer when the job's connection ends; the engine prints one
//   label per `interval` while nothing is at fault, and counts each on the
//   odometer;
// - "~HQES" and "~HS" are answered at once from the live state (the
//   extended answer first when both are asked); "~HS" gets no answer while
//   the paper is out or the head open, as the printers' guide says;
// - `! U1 getvar "odometer.total_label_count"` CR LF is answered with the
//   odometer in double quotes (or as the options say).
//
// Faults are scheduled by the options; POSIX only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace test_support {

class LabelPrinter {
 public:
  struct Options {
    std::chrono::milliseconds interval{100};  // per label
    std::uint64_t odometer = 31084;
    // The paper runs out / the head is opened once this many labels have
    // come out (counted over this printer's life).
    std::optional<int> paper_out_after;
    std::optional<int> head_open_after;
    bool paused = false;      // paused before anything comes
    bool set_get_do = true;   // false: the counter question gets no answer
    std::string counter_answer;  // not empty: said in place of the counter
    // Labels that another host's jobs add to the odometer with each of ours.
    int other_host_labels = 0;
    // The odometer is reset (to 0) as the first label comes out.
    bool counter_reset = false;
    // How the status questions are answered once a job has come: from the
    // live state; never (the question is read, the connection held until
    // the agent ends it); or with 4 KiB of line ends, an answer that never
    // completes.
    enum class AfterJob { live, silent, flood };
    AfterJob after_job = AfterJob::live;
  };
  struct Connection {
    std::string bytes;
    Clock::time_point opened;
    Clock::time_point closed;
  };

  explicit LabelPrinter(Options options);
  ~LabelPrinter();
  LabelPrinter(const LabelPrinter&) = delete;
  LabelPrinter& operator=(const LabelPrinter&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::vector<Connection> connections() const;
  [[nodiscard]] std::uint64_t odometer() const;
  // Labels of the jobs printed so far, and when the last came out.
  [[nodiscard]] int printed() const;
  [[nodiscard]] std::optional<Clock::time_point> last_label() const;
  // Waits until `count` connections have ended.
  bool wait_served(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Format {
    int labels;
  };
  void serve_loop();
  void serve(Fd connection);
  void engine_loop();
  [[nodiscard]] std::string status_answer(std::string_view received) const;  // locked
  void take_job(std::string_view bytes);                                      // locked

  Options options_;
  Fd listener_;
  int port_ = 0;
  Fd wake_read_;
  Fd wake_write_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t odometer_;
  int printed_ = 0;
  bool had_job_ = false;
  bool paper_out_ = false;
  bool head_open_ = false;
  std::deque<Format> buffer_;
  std::optional<Clock::time_point> last_label_;
  std::vector<Connection> served_;
  std::thread engine_;
  std::thread server_;
};

// The formats of a job and their labels: each ^XA ... ^XZ, with the count
// of its last ^PQ (1 without one, or with an unreadable one).
std::vector<int> job_formats(std::string_view zpl);

}  // namespace test_support
