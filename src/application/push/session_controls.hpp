#pragma once
// The user's controls over the latest push session: cancel it (and stop a start in progress), or
// put its failed batches back into the queue with their master records refreshed from Tally.

#include <expected>

#include "application/error.hpp"
#include "application/state/app_state.hpp"

namespace vq::app::push {

// Sets the cancel flag when a start holds the sync lock, then takes the latest session's pending
// and in-flight batches out of the queue (dead_letter, dispatch status "cancelled").
std::expected<void, AppError> cancel_push(const AppState& state);

// Requeues the latest session's retryable batches whose dispatch the server freed; fails with
// "VQ-RETRY-BLOCKED" when it could free none of them. A batch queued under another Tally company
// than the bound one is never requeued, and a refresh never changes a batch's highest AlterID
// (raising it would move the watermark past masters that were never sent).
std::expected<void, AppError> retry_failed_batches(const AppState& state);

}  // namespace vq::app::push
