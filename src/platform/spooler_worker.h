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
        shared->failure = failure;
        shared->done = true;
        shared->done_changed.notify_all();
      },
      WORKER_STACK_BYTES);
  if (!started) throw SpoolerError("cannot start a thread for the spooler");
  std::unique_lock lock(shared->mutex);
  if (!shared->done_changed.wait_for(lock, limit, [&] { return shared->done; })) {
    shared->abandoned = true;
    throw SpoolerError("the spooler did not answer within " + std::to_string(limit.count()) +
                       " ms");
  }
  if (shared->failure) std::rethrow_exception(shared->failure);
  return std::move(*shared->result);
}

}  // namespace platform::spooler::detail
