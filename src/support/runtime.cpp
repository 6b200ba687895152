/*
 * Runs tasks on threads that are started on demand and retire after idling. Spawning queues a task
 * and either starts a thread or wakes a waiting one; the threads take tasks from the front and run
 * them with the lock released. One mutex guards the queue, the counters and the thread list. A
 * thread cannot join itself, so a retiring one leaves its id for a later spawn to join, while
 * shutdown takes over the whole list.
 */
#include "support/runtime.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "support/log.hpp"

namespace vq::support {

namespace {
constexpr const char* kTarget = "vq_support::runtime";
}

TaskPool::TaskPool() : TaskPool(Options{}) {}

// No thread starts here; the minimum only limits retirement. Options with a maximum of 0 and a
// minimum of 4 become 1 and 1.
TaskPool::TaskPool(Options options) : options_(options) {
  if (options_.max_threads == 0) options_.max_threads = 1;
  options_.min_threads = std::min(options_.min_threads, options_.max_threads);
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::spawn(std::move_only_function<void()> task) {
  spawn(Task([t = std::move(task)](std::stop_token) mutable { t(); }));
}

void TaskPool::spawn(Task task) {
  std::vector<std::jthread> retired;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    // Join threads that retired since the last spawn (they have left the loop and hold no lock).
    if (!finished_.empty()) {
      for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(),
                               [&](const std::jthread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
          retired.push_back(std::move(*it));
          threads_.erase(it);
        }
      }
      finished_.clear();
    }
    queue_.push_back(std::move(task));
    // Each idle thread can take one queued task; anything beyond that gets a thread of its own.
    bool started = false;
    // With one idle thread and one task already waiting for it, a second task makes 2 > 1 and
    // starts a thread. The new worker blocks on the mutex held here, then finds the queue filled
    // without being notified.
    if (queue_.size() > idle_ && alive_ < options_.max_threads) {
      ++alive_;
      try {
        threads_.emplace_back([this] { worker_loop(); });
        started = true;
      } catch (const std::system_error&) {
        // No thread to be had: the task waits for one of the existing threads.
        --alive_;
      }
    }
    if (!started) work_cv_.notify_one();
  }
  for (auto& t : retired) t.join();
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (shut_down_) break;
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        task(stop_.get_token());
      } catch (const std::exception& e) {
        VQ_ERROR(kTarget, "task ended with an exception", {"error", e.what()});
      } catch (...) {
        VQ_ERROR(kTarget, "task ended with an exception", {"error", "unknown"});
      }
      task = nullptr;  // release what the task captured before taking the lock again
      lock.lock();
      --running_;
      if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
      continue;
    }
    ++idle_;
    // False means the timeout passed with the queue empty and no shutdown. With five threads alive
    // and a minimum of four, the first to time out leaves and the next one waits again.
    const bool woke = work_cv_.wait_for(lock, options_.idle_timeout,
                                        [&] { return shut_down_ || !queue_.empty(); });
    --idle_;
    if (!woke && alive_ > options_.min_threads) {
      --alive_;
      finished_.push_back(std::this_thread::get_id());
      return;
    }
  }
  --alive_;
}

void TaskPool::shutdown() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    if (!shut_down_) {
      shut_down_ = true;
      queue_.clear();
      stop_.request_stop();
    }
    threads.swap(threads_);
    finished_.clear();
    work_cv_.notify_all();
    idle_cv_.notify_all();
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    // A task may call shutdown from a pool thread; joining itself would throw, so that thread is
    // detached.
    if (t.get_id() == self) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  // Shutdown ends this wait even while tasks are still running.
  idle_cv_.wait(lock, [&] { return shut_down_ || (queue_.empty() && running_ == 0); });
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The constant false predicate absorbs spurious wakeups, so only a stop request or the timeout
  // ends the wait.
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace vq::support
