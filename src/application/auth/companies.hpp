#pragma once
// The user's cloud companies: the list cached at sign-in (`cached_companies`, session.hpp) and the
// creation of a new company, which refreshes that list and makes the new company the active one.

#include <expected>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"

namespace vq::app {

// Creates the company in the scope of the company the user works in (the active company, else the
// bound one, else none), refreshes the cached list and stores the new company's id as the active
// company. The cached list always holds the new company afterwards, also when the cloud's list
// lags behind or cannot be fetched. Answers the list's entry for it, else the company as created.
// Fails with "VQ-COMPANY-NAME-REQUIRED" for a blank name (nothing touched), "VQ-AUTH-401" without
// a stored token, or the mapped error of the creation; failed vault writes are dropped.
std::expected<ports::AuthCompany, AppError> create_company(const AppState& state,
                                                           const ports::NewCompany& input);

}  // namespace vq::app
