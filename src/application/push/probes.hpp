#pragma once
// Cheap looks that decide whether a push should start: is a session of the bound company still
// being sent, and does Tally hold anything the watermarks do not cover.

#include <optional>

#include "application/state/app_state.hpp"
#include "support/uuid.hpp"

namespace vq::app::push {

// The bound company's latest session while at least one of its batches is pending or in flight;
// failed batches do not make a session running. Vault and store failures read as "none".
std::optional<support::Uuid> running_session_id(const AppState& state);

// Whether Tally's highest master or voucher AlterID differs from the effective watermark of its
// kind (a lower value in Tally counts too). False when the company name, GUID or integration id is
// not set, or when Tally or the integration's configuration cannot be read.
bool tally_has_changes(const AppState& state);

}  // namespace vq::app::push
