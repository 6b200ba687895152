/*
 * Keeps only an id in the vault and looks the company's details up in the cached list on each
 * call, so a company that drops out of the list stops counting as active although the setting
 * stays. Switching runs the same lookup before it writes.
 */
#include "application/tally_engine/company.hpp"

#include <algorithm>
#include <string>

#include "application/auth/session.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app {

namespace {

constexpr const char* kTarget = "vq_application::tally_engine";

std::optional<ports::AuthCompany> find_company(const std::vector<ports::AuthCompany>& companies,
                                               std::int64_t id) {
  auto it = std::find_if(companies.begin(), companies.end(),
                         [&](const ports::AuthCompany& c) { return c.id == id; });
  if (it == companies.end()) return std::nullopt;
  // A copy, so the result does not depend on how long the list lives.
  return *it;
}

}  // namespace

std::optional<ports::AuthCompany> tally_active_company(const AppState& state) {
  // An unset or unparsable id ends here, before the cached list is read.
  auto active = active_company_id(*state.vault);
  if (!active) return std::nullopt;
  return find_company(cached_companies(*state.vault), *active);
}

std::expected<ports::AuthCompany, AppError> tally_set_active_company(const AppState& state,
                                                                     std::int64_t company_id) {
  auto company = find_company(cached_companies(*state.vault), company_id);
  if (!company) {
    return std::unexpected(
        AppError::invalid_input("VQ-COMPANY-FORBIDDEN", "You don't have access to that company."));
  }
  // Stored in decimal, the form active_company_id parses back. The lookup above has to come first,
  // or an id outside the list could become the active one.
  if (!state.vault->set(kKeyActiveCompanyId, std::to_string(company_id))) {
    return std::unexpected(AppError::internal("VQ-ACTIVE-PERSIST"));
  }
  return std::move(*company);
}

std::optional<ports::TallyCompanyProfile> tally_open_company_profile(const AppState& state) {
  auto profile = state.tally->company_profile();
  if (!profile) {
    VQ_WARN(kTarget, "could not read Tally company profile for prefill",
            {"error", profile.error().display()});
    return std::nullopt;
  }
  // The inner optional passes through as it is: a Tally that answers with no company open gives
  // nullopt without a log line.
  return std::move(*profile);
}

}  // namespace vq::app
