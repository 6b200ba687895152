/*
 * Fetches a vendor or a client, searches vendors and changes an invoice's client, each through one
 * gateway call made by cloud_call. Ids and search terms go on as given; only set_invoice_client
 * examines its input first.
 */
#include "application/uploads/parties.hpp"

#include "application/uploads/context.hpp"
#include "support/text.hpp"

namespace vq::app {

using ports::UploadsGateway;

std::expected<support::Json, AppError> load_vendor(const AppState& state, const std::string& id) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.vendor(token, c, id);
  });
}

std::expected<support::Json, AppError> load_client(const AppState& state, const std::string& id) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.client(token, c, id);
  });
}

std::expected<support::Json, AppError> search_vendors(const AppState& state,
                                                      const std::string& term) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.search_vendors(token, c, term);
  });
}

std::expected<support::Json, AppError> set_invoice_client(
    const AppState& state, const std::string& id, const std::string& client_name,
    const std::optional<std::string>& client_gst) {
  // An owned copy that the lambda below captures by reference, so the gateway receives the trimmed
  // text: "  ABC " is sent as "ABC".
  const std::string name(support::trim_white_space(client_name));
  if (name.empty()) {
    return std::unexpected(
        AppError::invalid_input("VQ-UPLOAD-CLIENT-NAME", "Enter the client's name."));
  }
  // The optional GSTIN is neither trimmed nor checked, so an absent one stays distinct from an
  // empty one.
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.set_invoice_client(token, c, id, name, client_gst);
  });
}

}  // namespace vq::app
