#pragma once
// The local sign-in session: the access token and what the cloud said about the user and the
// user's companies at sign-in, kept in the secret vault under the "auth." keys so that a signed-in
// user stays signed in across restarts. Every part of the program that calls the cloud takes the
// token from here (`load_access_token`) and the user's companies from `cached_companies`.
//
// Nothing is kept in memory: every call reads the vault again. Vault failures never fail a caller:
// a read that fails counts as absent, and a write other than the token's is dropped.
//
// The password, the one-time code and the token reach no log line and no error text: cloud
// messages that would be shown or logged are cleaned of them first.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "ports/vault.hpp"
#include "support/record.hpp"

namespace vq::app {

inline constexpr const char* kAuthLogTarget = "vq_application::commands::auth";

inline constexpr const char* kKeyAccessToken = "auth.access_token";
inline constexpr const char* kKeyUserEmail = "auth.user_email";
inline constexpr const char* kKeySessionCompanyId = "auth.company_id";
inline constexpr const char* kKeyUserId = "auth.user_id";
inline constexpr const char* kKeyCompanies = "auth.companies";

// A sign-in's answer to the page.
struct LoginResult {
  std::optional<std::string> user_email;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> company_name;
  bool multi_company = false;
  std::optional<std::string> message;

  static constexpr auto fields() {
    using support::field;
    using T = LoginResult;
    return std::tuple{field("user_email", &T::user_email), field("company_id", &T::company_id),
                      field("company_name", &T::company_name),
                      field("multi_company", &T::multi_company), field("message", &T::message)};
  }
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

// Whether a stored sign-in is still valid.
struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> tenant_id;  // always absent
  std::optional<std::string> user_email;
  std::optional<std::string> company_name;

  static constexpr auto fields() {
    using support::field;
    using T = AuthStatus;
    return std::tuple{field("signed_in", &T::signed_in), field("tenant_id", &T::tenant_id),
                      field("user_email", &T::user_email), field("company_name", &T::company_name)};
  }
  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};

struct OtpSendResult {
  std::optional<std::string> message;

  static constexpr auto fields() {
    return std::tuple{support::field("message", &OtpSendResult::message)};
  }
  friend bool operator==(const OtpSendResult&, const OtpSendResult&) = default;
};

// ---- The session in the vault

// "auth.access_token" exactly as stored (an empty text is a token); absent when missing,
// unreadable or not UTF-8.
std::optional<std::string> load_access_token(ports::SecretVault& vault);

// Deletes the five "auth." keys and "app.active_company_id", in that order; failures are dropped.
// The binding, push, uploads and "app." keys stay.
void clear_local_session(ports::SecretVault& vault);

// The user's companies as cached under "auth.companies", in the stored order. The value must be
// one JSON array of company objects (or arrays of the five values); anything else, anywhere,
// gives the empty list as a whole. Never fails, never writes, logs nothing.
std::vector<ports::AuthCompany> cached_companies(ports::SecretVault& vault);

// The list in its cached form: a compact JSON array of five-member objects. Absent only when a
// text is not UTF-8.
std::optional<std::string> company_list_text(const std::vector<ports::AuthCompany>& companies);
// Writes the list to "auth.companies"; a failure is dropped.
void store_cached_companies(ports::SecretVault& vault,
                            const std::vector<ports::AuthCompany>& companies);

// The company the user works in: the first of "app.active_company_id", "tally.vq_company_id" and
// "auth.company_id" that holds an integer (trimmed; an optional sign, digits, nothing else).
std::optional<std::int64_t> company_in_scope(ports::SecretVault& vault);

// The company a session names: the first entry with `company_id`; else the first marked default;
// else the only entry; else none.
const ports::AuthCompany* session_company(const std::vector<ports::AuthCompany>& companies,
                                          std::optional<std::int64_t> company_id);

// Stores a sign-in's session and answers the page's result. Fails with "VQ-AUTH-PERSIST"
// (internal) when the token cannot be stored, after signing that token out at the cloud: a
// sign-in the next command could not see is no sign-in. Other failed writes are dropped.
std::expected<LoginResult, AppError> persist_session(const AppState& state,
                                                     const ports::AuthSession& session);

// The command error of a sign-in or company failure. Network and decoding failures are logged
// with their message (WARN, ERROR). Every occurrence of a non-empty `secrets` entry in a message
// is replaced before the message is logged or put into the detail.
AppError map_auth_error(const ports::AuthError& error,
                        std::initializer_list<std::string_view> secrets = {});

// `text` with every occurrence of each non-empty secret replaced by "[redacted]".
std::string redact_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// ---- The sign-in workflow

// Signs in at the cloud with the values exactly as typed, then `persist_session`.
std::expected<LoginResult, AppError> sign_in_with_password(const AppState& state,
                                                           const std::string& email,
                                                           const std::string& password);
std::expected<LoginResult, AppError> sign_in_with_code(const AppState& state,
                                                       const std::string& email,
                                                       const std::string& otp_code);
// Asks the cloud to e-mail a one-time code; stores nothing.
std::expected<OtpSendResult, AppError> send_sign_in_code(const AppState& state,
                                                         const std::string& email);
// Without a token: signed out, the cloud not asked. A token the cloud refuses clears the local
// session; a cloud that cannot answer fails the call and changes nothing.
std::expected<AuthStatus, AppError> check_session(const AppState& state);
// Signs the stored token out at the cloud (a failure is logged and ignored) and clears the local
// session. Never fails.
void sign_out(const AppState& state);

}  // namespace vq::app
