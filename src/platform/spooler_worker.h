// The spooler's calls on a worker thread, for the two spooler files only: a
// spooler that hangs (winspool has no time limit of its own; a CUPS daemon
// may stop answering) must never hold a connection thread past its limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/spooler.h"
#include "platform/system.h"

namespace platform::spooler::detail {

// A worker's stack: the spooler's client code is the system's, not ours.
inline constexpr std::size_t WORKER_STACK_BYTES = std::size_t{1} << 20;

// Workers still running, abandoned ones included, past which a call is
// refused without a thread: a spooler that hangs for good keeps every
// worker, and a page that keeps asking must not grow the agent's threads
// without end. A call lasts at most its limit, so normal use never meets it.
inline constexpr int MAX_RUNNING_WORKERS = 16;

// The workers started and not yet ended. Each end notifies, so that a
// caller can wait for a count (the unit test does).
inline std::atomic<int> running_workers{0};

// One place among MAX_RUNNING_WORKERS, owned by the state that a call
// shares with its worker: given back once the worker has ended (or never
// started) and the caller has stopped waiting, on every path out.
class WorkerSlot {
 public:
  // Throws SpoolerError while every place is taken. Taken before the
  // thread exists, so that calls at the same moment cannot pass the cap
  // together.
  WorkerSlot() {
    int running = running_workers.load();
    do {
      if (running >= MAX_RUNNING_WORKERS) {
        throw SpoolerError("the spooler is not answering: " + std::to_string(running) +
                           " earlier calls still wait for it");
      }
    } while (!running_workers.compare_exchange_weak(running, running + 1));
  }
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;
  ~WorkerSlot() {
    running_workers.fetch_sub(1);
    running_workers.notify_all();
  }
};

// Set once the caller has stopped waiting; the work checks it before each
// step that would hand more to the spooler, and gives up there.
using Abandoned = std::atomic<bool>;

// A call's limit passed before its worker ended.
class TimedOut : public SpoolerError {
 public:
  using SpoolerError::SpoolerError;
};

// Runs `work` on a worker thread and gives its result or rethrows its
// failure; throws SpoolerError once `limit` passes first, leaving the
// worker to end by itself; throws SpoolerError at once, without running
// `work`, while MAX_RUNNING_WORKERS earlier workers are still running.
template <typename Result>
Result on_worker(std::chrono::milliseconds limit,
                 std::function<Result(const Abandoned& abandoned)> work) {
  struct Shared {
    WorkerSlot slot;  // first in, last out: released after the result is gone
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr failure;
    Abandoned abandoned{false};
  };
  auto shared = std::make_shared<Shared>();
  const bool started = start_detached_thread(
      [shared, work = std::move(work)] {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
          result.emplace(work(shared->abandoned));
        } catch (...) {
          failure = std::current_exception();
        }
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->failure = std::move(failure);
        shared->done = true;
        shared->done_changed.notify_all();
      },
      WORKER_STACK_BYTES);
  if (!started) throw SpoolerError("cannot start a thread for the spooler");
  std::unique_lock lock(shared->mutex);
  if (!shared->done_changed.wait_for(lock, limit, [&] { return shared->done; })) {
    shared->abandoned = true;
    throw TimedOut("the spooler did not answer within " + std::to_string(limit.count()) + " ms");
  }
  // Moved out, so that the failure's last owner is this thread, which
  // reads it: the worker may outlive this call and drop the shared state.
  if (std::exception_ptr failure = std::move(shared->failure)) std::rethrow_exception(failure);
  return std::move(*shared->result);
}

// A job handed over whose limit passed is cancelled, and the spooler's
// answer to that is awaited this much longer before the caller is told
// that the job may still print.
inline constexpr std::chrono::milliseconds CANCEL_LIMIT{3000};

// Counting a queue's waiting jobs and adding one are one step for every
// caller in the process, so that callers at the same moment cannot pass the
// count together; a caller waits for it at most its limit. (A flag under a
// mutex and a condition rather than a timed mutex, whose timed lock the
// thread checker cannot follow.)
class Admission {
 public:
  // Throws SpoolerError when the step is not free within `limit`.
  explicit Admission(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex());
    if (!changed().wait_for(lock, limit, [] { return !busy(); })) {
      throw SpoolerError("other jobs are still being queued");
    }
    busy() = true;
  }
  ~Admission() {
    {
      const std::lock_guard lock(mutex());
      busy() = false;
    }
    changed().notify_one();
  }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex once;
    return once;
  }
  static std::condition_variable& changed() {
    static std::condition_variable once;
    return once;
  }
  static bool& busy() {
    static bool once = false;
    return once;
  }
};

// Cancels the job that a print made; true only when the spooler confirmed
// it within the limit given. Never throws.
using Cancel = std::function<bool(std::chrono::milliseconds limit, const Abandoned& abandoned)>;

// What a print's worker has done, shared with its caller under `mutex`.
struct JobProgress {
  std::mutex mutex;
  std::uint64_t job = 0;  // the spooler's number, once it made the job
  Cancel cancel;          // set with the job
  bool handed = false;    // a byte of the document went to the spooler
  bool given_up = false;  // the caller has stopped waiting

  void made(std::uint64_t number, Cancel canceller) {
    const std::lock_guard lock(mutex);
    job = number;
    cancel = std::move(canceller);
  }
  // Before the document's first byte goes: false once the caller has given
  // up, and then nothing of the document is handed over.
  [[nodiscard]] bool hand_over() {
    const std::lock_guard lock(mutex);
    if (given_up) return false;
    handed = true;
    return true;
  }
};

// What a print's worker throws when a step fails: before the document was
// handed over, JobFailed once a job exists (dropped without waiting for
// the spooler's word: a job without its document never prints) or
// SpoolerError; after, the job is cancelled: JobFailed when the spooler
// confirms it, Unconfirmed otherwise. When the caller has given up, the
// caller settles the job instead (print_on_worker).
[[noreturn]] inline void settle(JobProgress& progress, const std::string& why,
                                const Abandoned& abandoned) {
  std::uint64_t job = 0;
  bool handed = false;
  Cancel cancel;
  {
    const std::lock_guard lock(progress.mutex);
    job = progress.job;
    handed = progress.handed;
    cancel = progress.cancel;
  }
  if (job == 0) throw SpoolerError(why);
  if (!handed) {
    if (cancel) cancel(CANCEL_LIMIT, abandoned);
    throw JobFailed(why, job);
  }
  if (abandoned) throw Unconfirmed(why, job);
  if (cancel && cancel(CANCEL_LIMIT, abandoned))
    throw JobFailed(why + "; the job was cancelled", job);
  throw Unconfirmed(why, job);
}

// Runs a print as on_worker runs a call, its result the job's number. When
// the limit passes first: before the document was handed over, JobFailed
// (a job was made; its worker drops it) or TimedOut; after, the job is
// cancelled on a worker of its own within CANCEL_LIMIT, JobFailed when the
// spooler confirms it and Unconfirmed otherwise.
inline std::uint64_t print_on_worker(
    std::chrono::milliseconds limit,
    std::function<std::uint64_t(JobProgress& progress, const Abandoned& abandoned)> work) {
  auto progress = std::make_shared<JobProgress>();
  try {
    return on_worker<std::uint64_t>(limit,
                                    [progress, work = std::move(work)](const Abandoned& abandoned) {
                                      return work(*progress, abandoned);
                                    });
  } catch (const TimedOut& late) {
    std::uint64_t job = 0;
    bool handed = false;
    Cancel cancel;
    {
      const std::lock_guard lock(progress->mutex);
      progress->given_up = true;
      job = progress->job;
      handed = progress->handed;
      cancel = progress->cancel;
    }
    if (job == 0) throw;
    if (!handed) throw JobFailed(late.what(), job);
    bool cancelled = false;
    try {
      cancelled = on_worker<bool>(CANCEL_LIMIT, [cancel](const Abandoned& abandoned) {
        return cancel(CANCEL_LIMIT, abandoned);
      });
    } catch (const SpoolerError&) {
      // No answer to the cancel within its limit, or no worker for it.
    }
    if (cancelled) throw JobFailed(std::string(late.what()) + "; the job was cancelled", job);
    throw Unconfirmed(late.what(), job);
  }
}

}  // namespace platform::spooler::detail
