// Dashboard sections.

#include "adapters/cloud/cloud.hpp"
#include "adapters/cloud/internal.hpp"
#include "support/record.hpp"

namespace vq::cloud {

using ports::AuthError;
using support::Json;
namespace http = support::http;

// Fetches one dashboard section with a single GET and returns its JSON without the "data" wrapper.
// The section's enum name becomes the last path segment, and the company travels in a header.
// Failures map to AuthError in order: transport, body, status, then JSON decoding.
std::expected<Json, AuthError> CloudDashboardClient::fetch_dashboard(
    const std::string& token, std::int64_t company_id, ports::DashboardSection section) {
  http::HttpRequest req{
      .method = "GET",
      .url = core_.api_url(std::string("/dashboards/") + support::enum_name(section))};
  req.bearer(token).header("X-Company-Id", std::to_string(company_id));
  auto res = core_.client->send_logged(req, detail::kRequestLog);
  if (!res) return std::unexpected(AuthError{AuthError::Network, res.error().message});
  // Tested before the status, so even a 401 whose body broke off is reported as Network, not
  // Unauthenticated.
  if (res->body_error)
    return std::unexpected(AuthError{AuthError::Network, res->body_error->message});
  const int status = res->status;
  if (!res->success()) {
    if (status == 401) return std::unexpected(AuthError{AuthError::Unauthenticated, {}});
    const auto message = detail::json_message(res->body);
    if (status >= 400 && status <= 499) {
      return std::unexpected(
          AuthError{AuthError::Rejected, message.value_or("Request was rejected.")});
    }
    return std::unexpected(AuthError{
        AuthError::Network, message.value_or("server returned status " + std::to_string(status))});
  }
  // Unlike the uploads requests, an empty 2xx body is not accepted here: it is no JSON text and
  // ends as Decode.
  auto j = support::parse_json_strict(detail::utf8_lossy(res->body), false);
  if (!j) return std::unexpected(AuthError{AuthError::Decode, std::move(j.error())});
  return unwrap_data(std::move(*j));
}

}  // namespace vq::cloud
