#pragma once
// The company open in Tally as the create-company form prefills it.

#include <optional>

#include "application/state/app_state.hpp"
#include "ports/tally.hpp"

namespace vq::app {

// The open company's profile, or absent when none is open. Never fails: Tally being closed is
// logged at WARN and answered as absent, since the profile only prefills a form.
std::optional<ports::TallyCompanyProfile> tally_open_company_profile(const AppState& state);

}  // namespace vq::app
