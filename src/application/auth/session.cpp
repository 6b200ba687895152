/*
 * Carries the sign-in session between the cloud client and the vault. Both ways of signing in end
 * in `persist_session`, which writes the token first and the user's details and company list after
 * it; `check_session` and `sign_out` read that token back and clear the stored session when the
 * cloud refuses it or the user leaves. The calls share their state through the vault, so a later
 * call sees what an earlier one managed to store. Cloud failures become program errors in
 * `map_auth_error`, with secrets taken out of their messages.
 */
#include "application/auth/session.hpp"

#include <string>
#include <utility>

#include "application/tally_link/tally_link.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

using ports::AuthCompany;
using ports::AuthError;
using ports::AuthSession;
using support::Json;

// The stored text exactly as it is (an empty text stays empty); absent when missing, unreadable
// or not UTF-8.
std::optional<std::string> read_text(ports::SecretVault& vault, const char* key) {
  auto value = vault.get(key);
  if (!value || !support::is_valid_utf8(*value)) return std::nullopt;
  return std::move(*value);
}

// An entry may be an array of the company's values or an object with named members, and each form
// has its own reader. The cache is written with objects, so the array form matters for reading
// only.
std::expected<AuthCompany, std::string> read_cached_company(const Json& j) {
  if (j.is_array()) return support::read_json<AuthCompany>(j);
  return ports::read_auth_company(j);
}

// The error's debug form with the secrets taken out of its message.
std::string redacted_debug(AuthError error, std::initializer_list<std::string_view> secrets) {
  // The message is cleaned before `debug()` formats it, so the search for a secret does not depend
  // on how the debug form writes the text. `error` is a copy; the caller's message stays as it
  // was.
  error.message = redact_secrets(std::move(error.message), secrets);
  return error.debug();
}

// The shared end of both sign-ins. `answer` is the cloud's finished reply, and `secret` is the
// password or code that was typed, needed here only to clean it out of an error message.
std::expected<LoginResult, AppError> sign_in_with(const AppState& state, const std::string& email,
                                                  const std::string& secret,
                                                  std::expected<AuthSession, AuthError> answer) {
  if (!answer) return std::unexpected(map_auth_error(answer.error(), {secret}));
  AuthSession session = std::move(*answer);
  // The address the user typed stands in when the cloud names none, so the vault and the page
  // still get one.
  if (!session.user_email) session.user_email = email;
  return persist_session(state, session);
}

}  // namespace

std::optional<std::string> load_access_token(ports::SecretVault& vault) {
  return read_text(vault, kKeyAccessToken);
}

void clear_local_session(ports::SecretVault& vault) {
  // A removal that fails does not stop the loop, so the remaining keys are still tried.
  for (const char* key : {kKeyAccessToken, kKeyUserEmail, kKeySessionCompanyId, kKeyUserId,
                          kKeyCompanies, kKeyActiveCompanyId}) {
    (void)vault.remove(key);
  }
}

std::vector<AuthCompany> cached_companies(ports::SecretVault& vault) {
  auto stored = vault.get(kKeyCompanies);
  if (!stored) return {};
  // Repeated names are refused in the company objects only: members with other names are skipped
  // whatever they hold.
  static const support::JsonPlaces kCompanies{"/*"};
  auto parsed = support::read_json_strict(*stored, kCompanies);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<AuthCompany> out;
  out.reserve(parsed->size());
  for (const Json& element : *parsed) {
    auto company = read_cached_company(element);
    // One bad entry discards the whole list: with a good first entry and an unreadable second one
    // the result is empty, not one company. Callers cannot tell this from a user without
    // companies.
    if (!company) return {};
    out.push_back(std::move(*company));
  }
  return out;
}

std::optional<std::string> company_list_text(const std::vector<AuthCompany>& companies) {
  auto written = support::try_dump(support::to_json(companies));
  if (!written) return std::nullopt;
  return std::move(*written);
}

void store_cached_companies(ports::SecretVault& vault, const std::vector<AuthCompany>& companies) {
  // A list that cannot be turned into text is not written at all, and the list cached before stays
  // in place.
  if (auto text = company_list_text(companies)) (void)vault.set(kKeyCompanies, *text);
}

std::optional<std::int64_t> company_in_scope(ports::SecretVault& vault) {
  if (auto active = active_company_id(vault)) return active;
  for (const char* key : {kKeyVqCompanyId, kKeySessionCompanyId}) {
    if (auto text = read_setting(vault, key)) {
      // Text that is not an integer counts as absent and the search goes on: with "abc" under the
      // first key and "42" under the second, the answer is 42.
      if (auto id = parse_setting_integer(*text, true)) return id;
    }
  }
  return std::nullopt;
}

// The result points into `companies`, so the vector must outlive it. An id that is not in the list
// falls through to the later rules: for entries 3 and 5 and the id 9, the answer is 5 if 5 is
// marked default, and none if neither is, because two entries leave no single one to pick.
const AuthCompany* session_company(const std::vector<AuthCompany>& companies,
                                   std::optional<std::int64_t> company_id) {
  if (company_id) {
    for (const auto& c : companies) {
      if (c.id == *company_id) return &c;
    }
  }
  for (const auto& c : companies) {
    if (c.is_default) return &c;
  }
  if (companies.size() == 1) return &companies.front();
  return nullptr;
}

std::expected<LoginResult, AppError> persist_session(const AppState& state,
                                                     const AuthSession& session) {
  ports::SecretVault& vault = *state.vault;
  // The token is written before anything else, so when it cannot be stored the call ends with the
  // other session keys untouched.
  if (auto stored = vault.set(kKeyAccessToken, session.access_token); !stored) {
    VQ_ERROR(kAuthLogTarget, "failed to persist access token to vault",
             {"error", stored.error().debug()});
    // The cloud has issued a token this program cannot keep; end it there rather than leave a
    // live session nobody can sign out of.
    if (auto ended = state.auth->sign_out(session.access_token); !ended) {
      VQ_WARN(kAuthLogTarget, "could not sign out the token that was not stored",
              {"error", redacted_debug(ended.error(), {session.access_token})});
    }
    return std::unexpected(AppError::internal("VQ-AUTH-PERSIST"));
  }
  if (session.user_email) (void)vault.set(kKeyUserEmail, *session.user_email);
  if (session.company_id)
    (void)vault.set(kKeySessionCompanyId, std::to_string(*session.company_id));
  if (session.user_id) (void)vault.set(kKeyUserId, std::to_string(*session.user_id));
  store_cached_companies(vault, session.companies);

  LoginResult result;
  result.user_email = session.user_email;
  result.company_id = session.company_id;
  if (const AuthCompany* company = session_company(session.companies, session.company_id)) {
    result.company_name = company->name;
  }
  result.multi_company = session.companies.size() > 1;
  result.message = session.message;
  return result;
}

std::string redact_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  static constexpr std::string_view kRedacted = "[redacted]";
  for (std::string_view secret : secrets) {
    // An empty secret would match at every position, and each replacement would make the text ten
    // characters longer, so the loop below would never end.
    if (secret.empty()) continue;
    // The search resumes behind the inserted marker, not at it. With the secret "act", the text
    // "act now" becomes "[redacted] now" and the search goes on at position 10; starting again at
    // 0 would find "act" inside the marker and never finish.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

AppError map_auth_error(const AuthError& error, std::initializer_list<std::string_view> secrets) {
  switch (error.kind) {
    case AuthError::Unauthenticated:
      return AppError::unauthenticated("VQ-AUTH-401");
    case AuthError::Rejected:
      return AppError::invalid_input("VQ-AUTH-REJECTED", redact_secrets(error.message, secrets));
    case AuthError::Network:
      VQ_WARN(kAuthLogTarget, "auth network error",
              {"error", redact_secrets(error.message, secrets)});
      return AppError::cloud_unavailable("VQ-AUTH-NET-001");
    case AuthError::Decode:
      VQ_ERROR(kAuthLogTarget, "auth response decode error",
               {"error", redact_secrets(error.message, secrets)});
      return AppError::internal("VQ-AUTH-DECODE");
  }
  // Reached only when `kind` matches none of the cases above; it is then reported like a decoding
  // failure, but without a log line.
  return AppError::internal("VQ-AUTH-DECODE");
}

std::expected<LoginResult, AppError> sign_in_with_password(const AppState& state,
                                                           const std::string& email,
                                                           const std::string& password) {
  return sign_in_with(state, email, password, state.auth->sign_in_with_password(email, password));
}

std::expected<LoginResult, AppError> sign_in_with_code(const AppState& state,
                                                       const std::string& email,
                                                       const std::string& otp_code) {
  return sign_in_with(state, email, otp_code, state.auth->sign_in(email, otp_code));
}

std::expected<OtpSendResult, AppError> send_sign_in_code(const AppState& state,
                                                         const std::string& email) {
  auto sent = state.auth->sign_in_otp_code(email);
  // No secret is passed along, because the request holds nothing but the address.
  if (!sent) return std::unexpected(map_auth_error(sent.error()));
  return OtpSendResult{std::move(*sent)};
}

std::expected<AuthStatus, AppError> check_session(const AppState& state) {
  ports::SecretVault& vault = *state.vault;
  const auto token = load_access_token(vault);
  if (!token) return AuthStatus{};
  auto accepted = state.auth->authenticate_access_token(*token);
  // An error means the cloud gave no verdict on the token, so the call returns before anything is
  // cleared and the user stays signed in locally. Only a plain "no" below removes the session.
  if (!accepted) return std::unexpected(map_auth_error(accepted.error(), {*token}));
  if (!*accepted) {
    clear_local_session(vault);
    return AuthStatus{};
  }
  AuthStatus status;
  status.signed_in = true;
  status.user_email = read_text(vault, kKeyUserEmail);
  // `company` below points into this list, so the list has to live until the name has been copied.
  // Name and address come from the vault, as stored at sign-in; the cloud is asked only about the
  // token.
  const auto companies = cached_companies(vault);
  std::optional<std::int64_t> company_id;
  if (auto text = read_setting(vault, kKeySessionCompanyId)) {
    company_id = parse_setting_integer(*text, true);
  }
  if (const AuthCompany* company = session_company(companies, company_id)) {
    status.company_name = company->name;
  }
  return status;
}

void sign_out(const AppState& state) {
  ports::SecretVault& vault = *state.vault;
  // The token has to be read before the session is cleared, since clearing deletes it and the
  // cloud needs it to end the session. Without a token the cloud is not called, but the other keys
  // are still cleared.
  if (const auto token = load_access_token(vault)) {
    if (auto ended = state.auth->sign_out(*token); !ended) {
      VQ_WARN(kAuthLogTarget, "server-side sign-out failed; clearing local session anyway",
              {"error", redacted_debug(ended.error(), {*token})});
    }
  }
  clear_local_session(vault);
}

}  // namespace vq::app
