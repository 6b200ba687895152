#pragma once
// The automatic sync loop: looks at the Tally link every 30 s and starts a push by itself, at once
// when the bound company becomes the one open in Tally, then on every 21st matched look when
// Tally changed, and as a full re-import when a backfill is due. It pauses its change-driven
// pushes while the last push ended with failures awaiting the user. It only logs.
//
//   auto loop = std::make_shared<AutoSyncLoop>(state);
//   pool.spawn([loop](std::stop_token stop) { loop->run(stop); });

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include "application/state/app_state.hpp"
#include "support/runtime.hpp"

namespace vq::app::push {

class AutoSyncLoop {
 public:
  explicit AutoSyncLoop(SharedState state);

  // Waits 3 s, then looks and waits 30 s after each look, until `stop` is requested.
  void run(std::stop_token stop);

  // One look at the link (and the pass it may run).
  void look();

  // Matched looks without a pass since the last pass.
  std::uint32_t counter() const;

 private:
  enum class Pass { Ran, SkippedRunning };
  Pass pass(bool transition);

  const SharedState state_;
  mutable std::mutex mutex_;
  std::uint32_t counter_;
  bool last_matched_ = false;
};

// Spawns the loop on `pool`, once per push engine; a second call starts nothing and answers false.
bool start_auto_sync(support::TaskPool& pool, SharedState state);

}  // namespace vq::app::push
