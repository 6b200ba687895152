/*
 * Fetches one dashboard section from the cloud for the company in scope and turns the cloud
 * client's failures into the program's error codes. The section name is resolved first, then the
 * token and the company are read from the vault; the first of the three that is missing ends the
 * call before the cloud is asked. Nothing is written to the vault.
 */
#include "application/auth/dashboard.hpp"

#include <cstdint>

#include "application/auth/session.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"
#include "support/record.hpp"

namespace vq::app {

std::optional<ports::DashboardSection> dashboard_section_index(std::string_view name) {
  return support::enum_from_name<ports::DashboardSection>(name);
}

AppError map_dashboard_error(const ports::AuthError& error,
                             std::initializer_list<std::string_view> secrets) {
  using ports::AuthError;
  switch (error.kind) {
    case AuthError::Unauthenticated:
      return AppError::unauthenticated("VQ-DASH-401");
    case AuthError::Rejected:
      return AppError::invalid_input("VQ-DASH-REJECTED", redact_secrets(error.message, secrets));
    // The cloud's message goes to the log alone here and for a decoding failure; the caller gets
    // just the code. A rejection is the one case that hands the message on.
    case AuthError::Network:
      VQ_WARN(kDashboardLogTarget, "dashboard network error",
              {"error", redact_secrets(error.message, secrets)});
      return AppError::cloud_unavailable("VQ-DASH-NET-001");
    case AuthError::Decode:
      VQ_ERROR(kDashboardLogTarget, "dashboard decode error",
               {"error", redact_secrets(error.message, secrets)});
      return AppError::internal("VQ-DASH-DECODE");
  }
  // Reached only when `kind` matches none of the cases above, since each of them returns.
  return AppError::internal("VQ-DASH-DECODE");
}

std::expected<support::Json, AppError> fetch_dashboard_section(const AppState& state,
                                                               const std::string& section) {
  const auto index = dashboard_section_index(section);
  if (!index) {
    return std::unexpected(
        AppError::invalid_input("VQ-DASH-SECTION", "Unknown dashboard section '" + section + "'."));
  }
  ports::SecretVault& vault = *state.vault;
  const auto token = read_setting(vault, kKeyAccessToken);
  if (!token) return std::unexpected(AppError::unauthenticated("VQ-DASH-NO-TOKEN"));
  const auto company = company_in_scope(vault);
  if (!company) {
    return std::unexpected(AppError::invalid_input(
        "VQ-DASH-NO-COMPANY", "No company selected. Connect a Tally company or sign in again."));
  }
  auto answer = state.dashboard->fetch_dashboard(*token, *company, *index);
  if (!answer) return std::unexpected(map_dashboard_error(answer.error(), {*token}));
  return std::move(*answer);
}

}  // namespace vq::app
