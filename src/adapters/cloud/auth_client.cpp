// Sign-in, one-time codes, token check, sign-out and companies.

#include "adapters/cloud/cloud.hpp"
#include "adapters/cloud/internal.hpp"

namespace vq::cloud {

using ports::AuthCompany;
using ports::AuthError;
using ports::AuthSession;
using support::Json;
namespace http = support::http;

namespace {

// Keeps only the message of the transport error; the kind Network tells callers that no usable
// HTTP answer was obtained.
AuthError network(const http::HttpError& e) { return AuthError{AuthError::Network, e.message}; }
// For answers that arrived with a success status but could not be read in the expected shape.
AuthError decode(std::string message) { return AuthError{AuthError::Decode, std::move(message)}; }

// Any HTTP answer counts as a result here, a 401 or 503 included; only a failed exchange is an
// error. Callers must therefore check the status themselves.
std::expected<http::HttpResponse, AuthError> send(const CloudClient& core,
                                                  const http::HttpRequest& req) {
  auto res = core.client->send_logged(req, detail::kRequestLog);
  if (!res) return std::unexpected(network(res.error()));
  return std::move(*res);
}

// POST of a JSON object (no bearer), answered with a success envelope or an error.
std::expected<detail::ApiEnvelope, AuthError> post_json(const CloudClient& core,
                                                        std::string_view path, const Json& body) {
  http::HttpRequest req{.method = "POST", .url = core.api_url(path)};
  // A body that cannot be written as JSON ends the call here, also as a Network error, before
  // anything is sent.
  if (auto r = req.json_body(body); !r) return std::unexpected(network(r.error()));
  auto res = send(core, req);
  if (!res) return std::unexpected(std::move(res.error()));
  // The status is tested before body_error, so an error status whose body also failed to arrive
  // goes to auth_error_from_response and is not reported as Decode.
  if (!res->success()) return std::unexpected(auth_error_from_response(*res));
  if (res->body_error) return std::unexpected(decode(res->body_error->message));
  auto env = detail::read_api_envelope(res->body);
  if (!env) return std::unexpected(decode(std::move(env.error())));
  return std::move(*env);
}

// Takes the result of post_json directly and passes its error through unchanged, so the two
// sign-in methods need no checks of their own. An envelope without data is a Decode error, since
// there is no session to return.
std::expected<AuthSession, AuthError> session_of(
    std::expected<detail::ApiEnvelope, AuthError> env) {
  if (!env) return std::unexpected(std::move(env.error()));
  if (!env->data) return std::unexpected(decode("response missing `data`"));
  AuthSession session = std::move(*env->data);
  // The session's own message wins; the envelope's only fills the gap. env->data was moved from
  // above, but env->message is a separate member and still intact.
  if (!session.message) session.message = std::move(env->message);
  return session;
}

// Sends a request whose success answer is an object envelope; yields its "data" member, or
// nothing when that is absent or null. The body is read strictly: a member name given twice is
// refused in the objects at `records` (the envelope and the records it carries), and taken inside
// the members the readers skip.
std::expected<std::optional<Json>, AuthError> envelope_data(const CloudClient& core,
                                                            const http::HttpRequest& req,
                                                            const char* envelope,
                                                            const support::JsonPlaces& records) {
  auto res = send(core, req);
  if (!res) return std::unexpected(std::move(res.error()));
  if (!res->success()) return std::unexpected(auth_error_from_response(*res));
  if (res->body_error) return std::unexpected(decode(res->body_error->message));
  auto j = support::read_json_strict(res->body, records);
  if (!j) return std::unexpected(decode(std::move(j.error().message)));
  if (!j->is_object()) {
    // The envelope name serves only the wording of this error, for a body that is valid JSON but
    // not an object, such as a bare list.
    return std::unexpected(decode(support::detail::type_error(*j, envelope).error()));
  }
  auto it = j->find("data");
  // An empty optional is still success, so each caller decides what it means: create_company turns
  // it into a Decode error, user_companies into an empty list.
  if (it == j->end() || it->is_null()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

std::expected<AuthSession, AuthError> CloudAuthClient::sign_in_with_password(
    const std::string& email, const std::string& password) {
  return session_of(
      post_json(core_, "/sign_in_with_password", Json{{"email", email}, {"password", password}}));
}

// Only the envelope's message is returned; data is ignored, and a success answer without a message
// yields an empty optional, not an error.
std::expected<std::optional<std::string>, AuthError> CloudAuthClient::sign_in_otp_code(
    const std::string& email) {
  auto env = post_json(core_, "/sign_in_otp_code", Json{{"email", email}});
  if (!env) return std::unexpected(std::move(env.error()));
  return std::move(env->message);
}

std::expected<AuthSession, AuthError> CloudAuthClient::sign_in(const std::string& email,
                                                               const std::string& otp_code) {
  return session_of(post_json(core_, "/sign_in", Json{{"email", email}, {"otp_code", otp_code}}));
}

// Three outcomes: true for a success status, false for 401 alone, and an error for everything
// else. A 503 or a lost connection thus never reads as a rejected token. The answer's body is not
// parsed on success.
std::expected<bool, AuthError> CloudAuthClient::authenticate_access_token(
    const std::string& token) {
  http::HttpRequest req{.method = "GET", .url = core_.api_url("/authenticate_access_token")};
  req.bearer(token);
  auto res = send(core_, req);
  if (!res) return std::unexpected(std::move(res.error()));
  if (res->success()) return true;
  if (res->status == 401) return false;
  return std::unexpected(auth_error_from_response(*res));
}

std::expected<void, AuthError> CloudAuthClient::sign_out(const std::string& token) {
  http::HttpRequest req{.method = "POST", .url = core_.api_url("/sign_out")};
  req.bearer(token);
  auto res = send(core_, req);
  if (!res) return std::unexpected(std::move(res.error()));
  // A 401 counts as signed out, because the server no longer accepts the token anyway; repeating
  // the call with such a token therefore succeeds.
  if (res->success() || res->status == 401) return {};
  return std::unexpected(auth_error_from_response(*res));
}

std::expected<AuthCompany, AuthError> CloudAuthClient::create_company(
    const std::string& token, std::optional<std::int64_t> company_id,
    const ports::NewCompany& company) {
  std::vector<http::FormPart> form;
  // The name is sent even if trimming leaves it empty, unlike the optional parts below.
  form.push_back(
      http::FormPart::text("name", std::string(detail::trim_unicode_space(company.name))));
  // Holds pointers into company, not copies, which is enough because the table is used only within
  // this call.
  const std::pair<const char*, const std::optional<std::string>*> optional_parts[] = {
      {"gst", &company.gstin},
      {"address[address_1]", &company.address_1},
      {"address[city]", &company.city},
      {"address[state]", &company.state},
      {"address[postal_code]", &company.postal_code},
      {"address[country]", &company.country},
  };
  for (const auto& [name, value] : optional_parts) {
    if (!*value) continue;
    // A value of spaces alone is left out like a missing one, while " Pune " is sent as "Pune".
    // The view points into company, so the form part gets its own string.
    const std::string_view trimmed = detail::trim_unicode_space(**value);
    if (!trimmed.empty()) form.push_back(http::FormPart::text(name, std::string(trimmed)));
  }
  http::HttpRequest req{.method = "POST", .url = core_.api_url("/companies")};
  req.bearer(token);
  if (company_id) req.header("X-Company-Id", std::to_string(*company_id));
  req.form = std::move(form);
  // Here data is itself the company record, so a member name given twice is refused in the
  // envelope and directly in data.
  static const support::JsonPlaces kRecords{"", "/data"};
  auto data = envelope_data(core_, req, "struct CompanyEnvelope", kRecords);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::unexpected(decode("create company response missing `data`"));
  auto c = detail::read_auth_company(**data);
  if (!c) return std::unexpected(decode(std::move(c.error())));
  return std::move(*c);
}

std::expected<std::vector<AuthCompany>, AuthError> CloudAuthClient::user_companies(
    const std::string& token) {
  http::HttpRequest req{.method = "GET", .url = core_.api_url("/users/user_companies")};
  req.bearer(token);
  // Here data is a list, so the strict places are the envelope and each element, not data itself.
  static const support::JsonPlaces kRecords{"", "/data/*"};
  auto data = envelope_data(core_, req, "struct CompaniesEnvelope", kRecords);
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<AuthCompany> out;
  // Absent or null data means a user without companies; data of any other type than a list is an
  // error.
  if (!*data) return out;
  if (!(*data)->is_array()) {
    return std::unexpected(decode(support::detail::type_error(**data, "a sequence").error()));
  }
  for (const auto& e : **data) {
    auto c = detail::read_auth_company(e);
    // One unreadable company fails the whole call, so the caller gets either the full list or an
    // error, never a shortened list.
    if (!c) return std::unexpected(decode(std::move(c.error())));
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace vq::cloud
