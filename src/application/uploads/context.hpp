#pragma once
// What every document command needs before it calls the cloud: the signed-in user's token, the
// company the call is made for, the review kind it works on, and the translation of the documents
// API's failures into command errors. Nothing is cached: each call reads the vault afresh, so a
// sign-in, sign-out or company switch takes effect on the very next command.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "support/json.hpp"

namespace vq::app {

inline constexpr const char* kUploadsLogTarget = "vq_application::commands::uploads";

// "auth.access_token" as stored, an empty text included; else "VQ-UPLOAD-NO-TOKEN".
std::expected<std::string, AppError> require_access_token(const AppState& state);

// The active company, else "tally.vq_company_id", else "auth.company_id"; else
// "VQ-UPLOAD-NO-COMPANY".
std::expected<std::int64_t, AppError> resolve_upload_company(const AppState& state);

// "purchase"/"purchase_invoices", "sales"/"sales_invoices", "bank"/"bank_details", exactly; else
// "VQ-UPLOAD-KIND".
std::expected<ports::ReviewKind, AppError> parse_review_kind(std::string_view kind);

// The token, then the company: the checks of every document command that calls the cloud, in
// their order (no company setting is read without a token).
struct UploadSession {
  std::string token;
  std::int64_t company_id = 0;
};
std::expected<UploadSession, AppError> upload_session(const AppState& state);

// The query of a URL (between "?" and "#"): for a presigned address, its signature.
std::string_view url_query(std::string_view url);

// "VQ-UPLOAD-401", "-NOT-FOUND", "-REJECTED" (the server's message), "-NET-001" (logged WARN) or
// "-DECODE" (logged ERROR). Every occurrence of a non-empty `secrets` entry (a presigned URL's
// query, say) is taken out of the message before it is logged or shown.
AppError map_uploads_error(ports::UploadsError error,
                           std::initializer_list<std::string_view> secrets = {});

// The session checks, then one call of the documents API with the token and the company id;
// its answer (JSON null for an operation that answers nothing) or its mapped failure.
//
//   return cloud_call(state, [&](ports::UploadsGateway& cloud, const std::string& token,
//                                std::int64_t company) { return cloud.company_usage(token,
//                                company); });
template <class Call>
std::expected<support::Json, AppError> cloud_call(const AppState& state, Call&& call) {
  auto session = upload_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  auto answer = call(*state.uploads, session->token, session->company_id);
  if (!answer) return std::unexpected(map_uploads_error(std::move(answer.error())));
  if constexpr (std::is_void_v<typename decltype(answer)::value_type>) {
    return support::Json(nullptr);
  } else {
    return support::Json(std::move(*answer));
  }
}

// As `cloud_call` for a command that names a review kind: the token, the company, then the kind.
template <class Call>
std::expected<support::Json, AppError> kind_call(const AppState& state, std::string_view kind_text,
                                                 Call&& call) {
  auto session = upload_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  auto kind = parse_review_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto answer = call(*state.uploads, session->token, session->company_id, *kind);
  if (!answer) return std::unexpected(map_uploads_error(std::move(answer.error())));
  return support::Json(std::move(*answer));
}

}  // namespace vq::app
