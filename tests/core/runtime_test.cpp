/*
 * Exercises the task pool's growth, shrinking, shutdown and error handling, then the stoppable
 * sleep and the virtual clock that stands in for real time. Latches hold tasks at known points, so
 * that a test acts only once the threads are where it needs them. Both kinds of sleep share one
 * contract: true when the time has passed, false when a stop ended it.
 */
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "support/common/log_capture.hpp"
#include "support/common/virtual_clock.hpp"

namespace vq::support {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, GrowsSoBlockedTasksNeverStarveNewOnes) {
  TaskPool pool({.min_threads = 1, .max_threads = 64, .idle_timeout = 50ms});
  // Every task blocks until all of them run at once: only possible when the pool grows past its
  // minimum.
  constexpr int kTasks = 20;
  std::latch all_running(kTasks);
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      all_running.arrive_and_wait();
      ++finished;
    });
  }
  // The tasks refer to the latch and the counter, which are destroyed before the pool, so they
  // must be finished before the test returns.
  pool.wait_idle();
  EXPECT_EQ(finished.load(), kTasks);
  // Idle threads may already be retiring, so only the minimum is certain here.
  EXPECT_GE(pool.thread_count(), 1u);
}

TEST(TaskPool, IdleThreadsRetireDownToTheMinimum) {
  TaskPool pool({.min_threads = 2, .max_threads = 64, .idle_timeout = 20ms});
  // Eight tasks that wait for one another force eight threads to exist at once, well above the
  // minimum of two.
  std::latch all_running(8);
  for (int i = 0; i < 8; ++i) pool.spawn([&] { all_running.arrive_and_wait(); });
  pool.wait_idle();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Threads retire in their own time, so the count is polled with a generous limit instead of
  // being read after one fixed pause.
  while (pool.thread_count() > 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.thread_count(), 2u);
  // The pool still works after shrinking (and joins the retired threads).
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, ShutdownStopsCooperativeTasksAndDropsLaterSpawns) {
  auto pool = std::make_unique<TaskPool>(TaskPool::Options{.min_threads = 1});
  std::atomic<bool> saw_stop{false};
  std::latch started(1);
  pool->spawn([&](std::stop_token stop) {
    started.count_down();
    saw_stop = !sleep_for(60s, stop);
  });
  // Without this wait, shutdown could come before the task has started.
  started.wait();
  pool->shutdown();
  // Reading the flag straight away relies on shutdown having waited for the running task.
  EXPECT_TRUE(saw_stop);
  std::atomic<bool> ran{false};
  pool->spawn([&] { ran = true; });
  // Destroying the pool first leaves no thread that could still set ran after the check.
  pool.reset();
  EXPECT_FALSE(ran);
}

// An exception that leaves a thread's function ends the program, so the pool has to catch it. With
// one thread at most, the second task also shows that the failed one did not use up the only
// place.
TEST(TaskPool, ThrowingTaskDoesNotKillThePool) {
  vq::test::LogCapture capture;
  TaskPool pool({.min_threads = 1, .max_threads = 1});
  pool.spawn([] { throw std::runtime_error("boom"); });
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran);
  const auto logged = capture.with_message("task ended with an exception");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["fields"]["error"], "boom");
  EXPECT_EQ(logged[0]["level"], "ERROR");
}

TEST(SleepFor, ReturnsTrueAfterTheTimeAndFalseWhenStopped) {
  EXPECT_TRUE(sleep_for(1ms, {}));
  std::stop_source src;
  // A stop requested before the call counts too, so the 60 seconds are not waited out.
  src.request_stop();
  EXPECT_FALSE(sleep_for(60s, src.get_token()));
}

TEST(VirtualClock, SleepersWakeOnlyWhenTimeIsAdvanced) {
  vq::test::VirtualClock clock;
  const auto start = clock.now();
  std::atomic<int> woke{0};
  std::jthread sleeper([&] {
    if (clock.sleep_for(30s)) ++woke;
  });
  // If time moved before the sleeper had registered, its 30 s would count from the later moment
  // and the steps of 29 s and 1 s would not wake it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(29s);
  // A short real pause gives a wrong early wake the chance to show.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(woke.load(), 0);
  clock.advance(1s);
  sleeper.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(clock.now() - start, 30s);
  EXPECT_EQ(clock.requested_sleeps(), (std::vector<std::chrono::nanoseconds>{30s}));
}

TEST(VirtualClock, StopEndsASleepWithFalse) {
  vq::test::VirtualClock clock;
  std::stop_source src;
  // Neither outcome is -1, so the final 0 must come from the sleep. Time is never advanced here;
  // only the stop can end it.
  std::atomic<int> result{-1};
  std::jthread sleeper([&] { result = clock.sleep_for(1h, src.get_token()) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  src.request_stop();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
}  // namespace vq::support
