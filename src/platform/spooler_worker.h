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

// Set once the caller has stopped waiting; the work checks it before each
// step that would hand more to the spooler, and gives up there.
using Abandoned = std::atomic<bool>;

// Runs `work` on a worker thread and gives its result or rethrows its
// failure; throws SpoolerError once `limit` passes first, leaving the
// worker to end by itself.
template <typename Result>
Result on_worker(std::chrono::milliseconds limit,
                 std::function<Result(const Abandoned& abandoned)> work) {
  struct Shared {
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
