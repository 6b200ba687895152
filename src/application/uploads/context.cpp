/*
 * Finds the token and company id that an uploads command needs and turns the gateway's errors back
 * into AppError values with fixed codes. upload_session chains the two lookups and stops at the
 * first failure, so when both are missing the caller sees the token's error. Error text from the
 * gateway passes through redact_secrets before it is logged or put in a returned message, and
 * url_query picks out the part of an address to hide.
 */
#include "application/uploads/context.hpp"

#include <utility>

#include "application/auth/session.hpp"
#include "support/log.hpp"

namespace vq::app {

std::expected<std::string, AppError> require_access_token(const AppState& state) {
  if (auto token = load_access_token(*state.vault)) return std::move(*token);
  return std::unexpected(AppError::unauthenticated("VQ-UPLOAD-NO-TOKEN"));
}

std::expected<std::int64_t, AppError> resolve_upload_company(const AppState& state) {
  if (auto company = company_in_scope(*state.vault)) return *company;
  return std::unexpected(AppError::invalid_input(
      "VQ-UPLOAD-NO-COMPANY", "No company selected. Select a company to use VelqUploads."));
}

std::expected<UploadSession, AppError> upload_session(const AppState& state) {
  auto token = require_access_token(state);
  if (!token) return std::unexpected(std::move(token.error()));
  auto company = resolve_upload_company(state);
  if (!company) return std::unexpected(std::move(company.error()));
  return UploadSession{std::move(*token), *company};
}

// The '#' is searched for only after the '?', so "p?a=1#top" gives "a=1", and without a '#' the
// npos count takes the whole rest. The result is a view into the caller's text, which must outlive
// it.
std::string_view url_query(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  const auto rest = url.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

AppError map_uploads_error(ports::UploadsError error,
                           std::initializer_list<std::string_view> secrets) {
  using ports::UploadsError;
  switch (error.kind) {
    case UploadsError::Unauthenticated:
      return AppError::unauthenticated("VQ-UPLOAD-401");
    case UploadsError::NotFound:
      return AppError::invalid_input(
          "VQ-UPLOAD-NOT-FOUND", "This record no longer exists \u2014 it may have been deleted.");
    case UploadsError::Rejected:
      return AppError::invalid_input("VQ-UPLOAD-REJECTED",
                                     redact_secrets(std::move(error.message), secrets));
    // The gateway's text goes to the log only; the returned error is built from the code alone.
    case UploadsError::Network: {
      AppError mapped = AppError::cloud_unavailable("VQ-UPLOAD-NET-001");
      VQ_WARN(kUploadsLogTarget, "uploads network error",
              {"error", redact_secrets(std::move(error.message), secrets)});
      return mapped;
    }
    case UploadsError::Decode: {
      AppError mapped = AppError::internal("VQ-UPLOAD-DECODE");
      VQ_ERROR(kUploadsLogTarget, "uploads decode error",
               {"error", redact_secrets(std::move(error.message), secrets)});
      return mapped;
    }
  }
  // Reached only when kind holds none of the listed values, so that the caller still gets an
  // error.
  return AppError::internal("VQ-UPLOAD-DECODE");
}

std::expected<ports::ReviewKind, AppError> parse_review_kind(std::string_view kind) {
  using ports::ReviewKind;
  if (kind == "purchase" || kind == "purchase_invoices") return ReviewKind::Purchase;
  if (kind == "sales" || kind == "sales_invoices") return ReviewKind::Sales;
  if (kind == "bank" || kind == "bank_details") return ReviewKind::Bank;
  return std::unexpected(AppError::invalid_input(
      "VQ-UPLOAD-KIND", "Unknown review kind '" + std::string(kind) + "'."));
}

}  // namespace vq::app
