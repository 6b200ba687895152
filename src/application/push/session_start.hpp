#pragma once
// Starting a push session of the bound company: read the books from Tally, keep what lies above the
// watermarks (everything for a full re-import), build the cloud records, cut them into batches and
// queue them as one session for the push worker. Holds the push engine's sync lock for its whole
// run, so starts run one after the other; a start never makes a second session while the latest
// one is still being sent.

#include <expected>
#include <optional>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "support/uuid.hpp"

namespace vq::app::push {

// The new (or, for an incremental start, the joined) session id; none when there was nothing to
// send; or the command error of what failed.
std::expected<std::optional<support::Uuid>, AppError> start_push(const AppState& state,
                                                                 bool full_reimport);

}  // namespace vq::app::push
