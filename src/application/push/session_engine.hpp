#pragma once
// The push engine's process-wide state, held by the application state: the sync lock that a push
// start holds for its whole run, the flag through which a cancel stops a start in progress, and
// the guard that keeps the push worker to one task.
//
//   auto held = state.push->lock_sync();          // a push start, until it returns
//   if (state.push->push_start_running()) ...     // disconnect, cancel: never waits
//
// Safe from every thread; nothing here calls a port.

#include <atomic>
#include <mutex>

namespace vq::app {

class PushEngine {
 public:
  // Takes the sync lock, waiting while another start holds it. A start clears the cancel flag
  // right after it has taken the lock.
  [[nodiscard]] std::unique_lock<std::mutex> lock_sync() { return std::unique_lock(sync_); }

  // The sync lock when it is free at once; `owns_lock()` is false while a start holds it.
  [[nodiscard]] std::unique_lock<std::mutex> try_lock_sync() {
    return std::unique_lock(sync_, std::try_to_lock);
  }

  // Whether a push start is under way now (the sync lock is held). Never waits.
  bool push_start_running() {
    std::unique_lock held(sync_, std::try_to_lock);
    return !held.owns_lock();
  }

  // The cancel flag: set by a cancel while a start holds the lock, read by the start at its
  // checkpoints, cleared (by atomic exchange) by the next start.
  void request_cancel() { cancel_.store(true); }
  bool cancel_requested() const { return cancel_.load(); }
  void clear_cancel() { cancel_.exchange(false); }

  // True for the first caller only: the push worker runs as one task for the life of the program.
  bool claim_worker_slot() { return !worker_started_.exchange(true); }
  // True for the first caller only: likewise the automatic sync loop.
  bool claim_auto_sync_slot() { return !auto_sync_started_.exchange(true); }

 private:
  std::mutex sync_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> worker_started_{false};
  std::atomic<bool> auto_sync_started_{false};
};

}  // namespace vq::app
