#pragma once
// One pre-computed section of the cloud's analytics dashboard for the company in scope, passed on
// as the cloud sent it. Works without Tally and without the local database.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "support/json.hpp"

namespace vq::app {

inline constexpr const char* kDashboardLogTarget = "vq_application::commands::dashboard";

// The section named exactly `name` (case-sensitive, untrimmed), or none.
std::optional<ports::DashboardSection> dashboard_section_index(std::string_view name);

// "VQ-DASH-401", "VQ-DASH-REJECTED" (the server's message), "VQ-DASH-NET-001" (logged WARN) or
// "VQ-DASH-DECODE" (logged ERROR). Non-empty `secrets` are taken out of the message first.
AppError map_dashboard_error(const ports::AuthError& error,
                             std::initializer_list<std::string_view> secrets = {});

// The section for the company in scope: "app.active_company_id", else "tally.vq_company_id", else
// "auth.company_id", the first that holds an integer. Refuses a name outside the twelve
// ("VQ-DASH-SECTION") before anything is read, then a missing token ("VQ-DASH-NO-TOKEN"), then a
// missing company ("VQ-DASH-NO-COMPANY").
std::expected<support::Json, AppError> fetch_dashboard_section(const AppState& state,
                                                               const std::string& section);

}  // namespace vq::app
