#pragma once
// The active cloud company ("app.active_company_id") among the signed-in account's cached
// companies, and the company open in Tally as the create-company form prefills it.

#include <cstdint>
#include <expected>
#include <optional>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "ports/tally.hpp"

namespace vq::app {

// The cached company whose id is the active one (the first of equal ids); absent when none is
// active or the cached list does not hold it. The list is not fetched.
std::optional<ports::AuthCompany> tally_active_company(const AppState& state);

// Makes a company of the cached list active. "VQ-COMPANY-FORBIDDEN" when the list is empty or
// does not hold it; "VQ-ACTIVE-PERSIST" (internal) when the setting cannot be stored.
std::expected<ports::AuthCompany, AppError> tally_set_active_company(const AppState& state,
                                                                     std::int64_t company_id);

// The open company's profile, or absent when none is open. Never fails: Tally being closed is
// logged at WARN and answered as absent, since the profile only prefills a form.
std::optional<ports::TallyCompanyProfile> tally_open_company_profile(const AppState& state);

}  // namespace vq::app
