/*
 * Lists, retries and deletes uploads and reads plan usage by handing a lambda to cloud_call, which
 * supplies the gateway, the token and the company id and maps a failure. The lambdas capture by
 * reference, which holds because cloud_call runs them before it returns. Without a token or a
 * company the lambda never runs.
 */
#include "application/uploads/maintenance.hpp"

#include "application/uploads/context.hpp"

namespace vq::app {

using ports::UploadsGateway;

ports::QueryPairs uploads_query_params(const ports::UploadsQuery& q) {
  ports::QueryPairs out;
  // Only an absent number is left out; a present zero is still sent, so page 0 gives the pair
  // "page", "0".
  auto number = [&](const char* name, const std::optional<std::uint32_t>& v) {
    if (v) out.emplace_back(name, std::to_string(*v));
  };
  // Absent and empty texts are both left out, but nothing is trimmed, so a term of one blank is
  // sent.
  auto text = [&](const char* name, const std::optional<std::string>& v) {
    if (v && !v->empty()) out.emplace_back(name, *v);
  };
  number("page", q.page);
  number("per_page", q.per_page);
  text("term", q.term);
  text("review_status", q.review_status);
  text("start_date", q.start_date);
  text("end_date", q.end_date);
  text("date_filter", q.date_filter);
  text("direction", q.direction);
  text("sort_by", q.sort_by);
  return out;
}

std::expected<support::Json, AppError> list_uploads(const AppState& state,
                                                    const ports::UploadsQuery& query) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.list_uploads(token, c, uploads_query_params(query));
  });
}

std::expected<support::Json, AppError> company_usage(const AppState& state) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.company_usage(token, c);
  });
}

std::expected<support::Json, AppError> retry_upload(const AppState& state, const std::string& id,
                                                    const std::optional<std::string>& force_type) {
  // The optional is handed on untouched, so an absent type and an empty one stay distinct for the
  // gateway.
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.retry_parsing(token, c, id, force_type);
  });
}

std::expected<support::Json, AppError> delete_upload(const AppState& state, const std::string& id) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.delete_upload(token, c, id);
  });
}

std::expected<support::Json, AppError> delete_uploads(const AppState& state,
                                                      const std::vector<std::int64_t>& ids) {
  // An empty list of ids is not stopped here and still makes the call.
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.bulk_destroy(token, c, ids);
  });
}

}  // namespace vq::app
