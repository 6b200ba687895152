/*
 * Starts pushes without the user, on a timer. start_auto_sync puts one loop on the task pool; run
 * calls look at fixed intervals, look reads the link gate and moves the counter, and pass weighs
 * the reasons for and against a push in a fixed order. The counter and last_matched_ are guarded
 * by mutex_, which stays held through a whole pass, so counter() waits for a running pass.
 */
#include "application/push/sync.hpp"

#include <algorithm>
#include <limits>

#include "application/push/memories.hpp"
#include "application/push/probes.hpp"
#include "application/push/reports.hpp"
#include "application/push/schedule.hpp"
#include "application/push/session_scope.hpp"
#include "application/push/session_start.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app::push {

namespace {

constexpr const char* kTarget = "vq_application::push::sync";

// Stops at the largest value: a wrap to 0 would drop the counter below the threshold and delay a
// pass that is due.
std::uint32_t plus_one(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

}  // namespace

AutoSyncLoop::AutoSyncLoop(SharedState state)
    : state_(std::move(state)), counter_(kAutoSyncThreshold) {}

std::uint32_t AutoSyncLoop::counter() const {
  std::lock_guard lock(mutex_);
  return counter_;
}

void AutoSyncLoop::run(std::stop_token stop) {
  if (!state_->clock->sleep_for(kAutoSyncFirstLook, stop)) return;
  while (!stop.stop_requested()) {
    look();
    if (!state_->clock->sleep_for(kAutoSyncPeriod, stop)) return;
  }
}

void AutoSyncLoop::look() {
  std::lock_guard lock(mutex_);
  const bool matched = tally_link_status(*state_).gate == GateState::Matched;
  // Losing the match keeps the counter but clears last_matched_, so the next matched look is a
  // rising edge and gets its pass without waiting for the threshold.
  if (!matched) {
    last_matched_ = false;
    return;
  }
  const bool rising = !last_matched_;
  last_matched_ = true;
  // A pass that ran leaves 0. With a threshold of 20, the next 20 matched looks raise the counter
  // to 20 and the 21st runs a pass.
  if (!rising && counter_ < kAutoSyncThreshold) {
    counter_ = plus_one(counter_);
    return;
  }
  // A pass skipped at the threshold leaves the counter above it, so the next matched look tries
  // again.
  counter_ = pass(rising) == Pass::Ran ? 0 : plus_one(counter_);
}

AutoSyncLoop::Pass AutoSyncLoop::pass(bool transition) {
  const AppState& state = *state_;
  auto& vault = *state.vault;
  const auto guid = read_setting(vault, kKeyCompanyGuid);
  const std::string scope = push_company_scope(vault);

  // 1. A push still being sent.
  if (guid && running_session_in_scope(*state.push_store, scope, *guid)) {
    return Pass::SkippedRunning;
  }

  // 2. A full re-import the worker asked for.
  if (guid && backfill_due(vault)) {
    auto started = start_push(state, /*full_reimport=*/true);
    if (!started) {
      VQ_DEBUG(kTarget, "backfill re-import failed", {"code", started.error().code});
    } else if (*started) {
      // Cleared once start_push has answered without an error; after a failure the flag stays set
      // and a later pass tries again.
      clear_backfill_due(vault);
      VQ_INFO(kTarget, "backfill re-import started", {"session", **started});
    } else {
      clear_backfill_due(vault);
      VQ_DEBUG(kTarget, "backfill re-import: nothing to send");
    }
    return Pass::Ran;
  }

  auto ordinary = [&](bool edge) {
    auto started = start_push(state, /*full_reimport=*/false);
    if (!started) {
      VQ_DEBUG(kTarget, "auto-sync failed", {"code", started.error().code});
    } else if (*started) {
      VQ_INFO(kTarget, "auto-sync started", {"session", **started}, {"transition", edge});
    } else {
      VQ_DEBUG(kTarget, "auto-sync: nothing new to send", {"transition", edge});
    }
  };

  // 3. The bound company has just become the open one.
  if (transition) {
    ordinary(true);
    return Pass::Ran;
  }

  // 4. Failures awaiting the user hold the change-driven pushes.
  if (guid) {
    auto latest = state.push_store->latest_session_id(scope, *guid);
    if (latest && *latest) {
      auto batches = state.push_store->list_session_light(**latest);
      if (batches) {
        const bool open = std::any_of(batches->begin(), batches->end(), [](const auto& b) {
          return b.state == ports::BatchState::Pending || b.state == ports::BatchState::InFlight;
        });
        if (!open && std::any_of(batches->begin(), batches->end(), batch_is_retryable)) {
          VQ_DEBUG(kTarget, "auto-sync: paused \u2014 last sync has failures awaiting the user");
          return Pass::Ran;
        }
      }
    }
  }

  // 5-6. Only when Tally holds something the watermarks do not cover.
  if (!tally_has_changes(state)) {
    VQ_TRACE(kTarget, "auto-sync: no changes since last sync");
    return Pass::Ran;
  }
  ordinary(false);
  return Pass::Ran;
}

bool start_auto_sync(support::TaskPool& pool, SharedState state) {
  // The slot is claimed last, so a null state or engine does not use it up.
  if (!state || !state->push || !state->push->claim_auto_sync_slot()) return false;
  auto loop = std::make_shared<AutoSyncLoop>(std::move(state));
  pool.spawn([loop](std::stop_token stop) { loop->run(std::move(stop)); });
  return true;
}

}  // namespace vq::app::push
