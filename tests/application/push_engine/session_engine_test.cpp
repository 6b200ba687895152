/*
 * Checks the two guards that push code shares through one engine. The first test holds the sync
 * lock and asks about it from a second thread, which must get its answer at once, not block; the
 * second covers the cancel flag and the task slots.
 */
#include "application/push/session_engine.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "application/state/app_state.hpp"

namespace vq::app {
namespace {

TEST(PushEngine, TheSyncLockIsSeenFromOtherThreadsWithoutWaiting) {
  auto state = AppState::stubbed();
  ASSERT_TRUE(state.push);
  EXPECT_FALSE(state.push->push_start_running());
  {
    auto held = state.push->lock_sync();
    bool seen = false;
    bool could_take = true;
    std::thread other([&] {
      seen = state.push->push_start_running();
      could_take = state.push->try_lock_sync().owns_lock();
    });
    other.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(could_take);
  }
  EXPECT_FALSE(state.push->push_start_running());
  EXPECT_TRUE(state.push->try_lock_sync().owns_lock());
}

TEST(PushEngine, CancelFlagAndTaskSlots) {
  PushEngine engine;
  EXPECT_FALSE(engine.cancel_requested());
  engine.request_cancel();
  EXPECT_TRUE(engine.cancel_requested());
  engine.clear_cancel();
  EXPECT_FALSE(engine.cancel_requested());

  // A slot is handed out once per engine. The two kinds are separate, so taking the worker's
  // leaves the automatic sync's free.
  EXPECT_TRUE(engine.claim_worker_slot());
  EXPECT_FALSE(engine.claim_worker_slot());
  EXPECT_TRUE(engine.claim_auto_sync_slot());
  EXPECT_FALSE(engine.claim_auto_sync_slot());
}

}  // namespace
}  // namespace vq::app
