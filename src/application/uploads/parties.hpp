#pragma once
// The parties of extracted invoices: a purchase invoice's vendor and a sales invoice's client as
// the cloud records them, the vendor search, and re-pointing a sales invoice at another client.

#include <expected>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "support/json.hpp"

namespace vq::app {

std::expected<support::Json, AppError> load_vendor(const AppState& state, const std::string& id);
std::expected<support::Json, AppError> load_client(const AppState& state, const std::string& id);
std::expected<support::Json, AppError> search_vendors(const AppState& state,
                                                      const std::string& term);
// The name is trimmed and must not be blank ("VQ-UPLOAD-CLIENT-NAME", checked before the session);
// the GSTIN goes as given.
std::expected<support::Json, AppError> set_invoice_client(
    const AppState& state, const std::string& id, const std::string& client_name,
    const std::optional<std::string>& client_gst);

}  // namespace vq::app
