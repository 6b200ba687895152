#pragma once
// The company's uploads list, its plan usage, and retrying or deleting uploads: each the session
// checks and one call of the documents API, the cloud's answer passed through.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "support/json.hpp"

namespace vq::app {

// The query's fields in the fixed order page, per_page, term, review_status, start_date,
// end_date, date_filter, direction, sort_by; numbers in decimal, texts only when not empty.
ports::QueryPairs uploads_query_params(const ports::UploadsQuery& query);

std::expected<support::Json, AppError> list_uploads(const AppState& state,
                                                    const ports::UploadsQuery& query);
std::expected<support::Json, AppError> company_usage(const AppState& state);
std::expected<support::Json, AppError> retry_upload(const AppState& state, const std::string& id,
                                                    const std::optional<std::string>& force_type);
std::expected<support::Json, AppError> delete_upload(const AppState& state, const std::string& id);
std::expected<support::Json, AppError> delete_uploads(const AppState& state,
                                                      const std::vector<std::int64_t>& ids);

}  // namespace vq::app
