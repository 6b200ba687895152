#pragma once
// The program's one task runtime: an elastic pool of threads that runs every command and every
// background task. A spawned task starts at once on an idle thread, or on a new thread when none is
// idle, so a long command never holds back a poll; threads beyond the core count retire after a
// spell of idleness. Cancellation is cooperative: every task receives the pool's stop token, and
// `shutdown` requests stop and joins the threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vq::support {

class TaskPool {
 public:
  using Task = std::move_only_function<void(std::stop_token)>;

  struct Options {
    // Threads kept alive while idle.
    std::size_t min_threads = 4;
    // A hard ceiling; tasks spawned while every one of them is busy wait in order.
    std::size_t max_threads = 512;
    // How long a thread beyond `min_threads` stays idle before it ends.
    std::chrono::milliseconds idle_timeout{10000};
  };

  TaskPool();
  explicit TaskPool(Options options);
  // Requests stop and joins every thread (tasks still queued are dropped unrun).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a pool thread. After `shutdown` the task is dropped. A task that throws ends
  // only itself (the exception is logged at ERROR).
  void spawn(Task task);
  void spawn(std::move_only_function<void()> task);

  // Requests stop of every task, waits for the running ones to return and joins the threads.
  // Idempotent.
  void shutdown();

  // Blocks until no task is queued or running (tests, orderly exits).
  void wait_idle();

  std::stop_token stop_token() const { return stop_.get_token(); }
  std::size_t thread_count() const;

 private:
  void worker_loop();

  Options options_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> queue_;
  std::vector<std::jthread> threads_;
  std::vector<std::thread::id> finished_;  // retired threads waiting to be joined
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;  // threads inside worker_loop
  std::size_t running_ = 0;
  bool shut_down_ = false;
};

// Sleeps `duration` on the steady clock; returns false at once when `stop` is (or becomes)
// requested.
bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop);

}  // namespace vq::support
