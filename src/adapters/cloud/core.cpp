// What the three cloud clients share: configuration, construction, the URL scheme, the status
// mappings and the text and JSON helpers.

#include <algorithm>
#include <cstdlib>

#include "adapters/cloud/cloud.hpp"
#include "adapters/cloud/internal.hpp"
#include "support/record.hpp"
#include "support/text.hpp"

namespace vq::cloud {

using ports::AuthError;
using ports::UploadsError;
using support::Json;

// Turns settings into a ready client, and failed answers into typed errors. A configuration goes
// through build, which makes the HTTP client and the stripped base URL; the two public
// constructors differ only in the error type that wraps its message. On the way back, a failed
// status goes to auth_error_from_response or map_uploads_status, which look for a server message
// in the body and otherwise use a fixed text. The readers in detail report unusable input through
// their return value, so the mappings can ignore a broken error body and still give an answer.
CloudConfig cloud_config_from_env() {
  CloudConfig config;
  // getenv gives null for an unset variable, so the pointer is tested before its text is.
  if (const char* v = std::getenv("VELQUOR_API_URL"); v && support::is_valid_utf8(v)) {
    config.base_url = v;
  }
  return config;
}

std::string CloudClient::api_url(std::string_view path) const {
  return base_url + "/api/v1" + std::string(path);
}

namespace {

std::expected<CloudClient, std::string> build(const CloudConfig& config) {
  // Compared ignoring case, so that "HTTPS://" does not turn the https-only rule off.
  auto client = support::http::HttpClient::create(
      support::http::HttpClientOptions{.timeout = config.timeout,
                                       .user_agent = kUserAgent,
                                       .https_only = support::http::is_https_url(config.base_url)});
  if (!client) return std::unexpected(client.error().message);
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return CloudClient{std::move(base), std::move(*client)};
}

}  // namespace

std::expected<CloudClient, AuthError> new_cloud_client(const CloudConfig& config) {
  auto c = build(config);
  if (!c) return std::unexpected(AuthError{AuthError::Network, std::move(c.error())});
  return std::move(*c);
}

std::expected<CloudClient, UploadsError> new_uploads_client(const CloudConfig& config) {
  auto c = build(config);
  if (!c) return std::unexpected(UploadsError{UploadsError::Network, std::move(c.error())});
  return std::move(*c);
}

AuthError auth_error_from_response(const support::http::HttpResponse& response) {
  const int status = response.status;
  // 401 also lies in the 4xx range below, so it has to be tested first.
  if (status == 401) return AuthError{AuthError::Unauthenticated, {}};
  std::optional<std::string> message;
  // A body that did not arrive whole is not searched for a message. A 422 with {"message":"Bad
  // code"} gives Rejected "Bad code"; a 503 with an HTML page gives Network "server returned
  // status 503".
  if (!response.body_error) {
    if (auto env = detail::read_api_envelope(response.body)) message = std::move(env->message);
  }
  if (status >= 400 && status <= 499) {
    return AuthError{AuthError::Rejected, message.value_or("Request was rejected.")};
  }
  return AuthError{AuthError::Network,
                   message.value_or("server returned status " + std::to_string(status))};
}

UploadsError map_uploads_status(int status, std::string_view body_text) {
  if (status == 401) return UploadsError{UploadsError::Unauthenticated, {}};
  if (status == 404) return UploadsError{UploadsError::NotFound, {}};
  std::optional<std::string> message = detail::json_message(body_text);
  if (status >= 400 && status <= 499) {
    return UploadsError{UploadsError::Rejected, message.value_or("Request was rejected.")};
  }
  return UploadsError{UploadsError::Network,
                      message.value_or("server returned status " + std::to_string(status))};
}

// Removes one layer only: {"data":{"data":1}} becomes {"data":1}, and {"data":null} becomes null.
// Members beside "data" are dropped.
Json unwrap_data(Json value) {
  if (value.is_object()) {
    if (auto it = value.find("data"); it != value.end()) return std::move(*it);
  }
  return value;
}

namespace detail {

namespace {

// Rebuilds the value with names inserted in ascending order at every depth, so
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}. Array elements keep their order, as
// it carries meaning.
Json sorted(const Json& v) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = sorted(v.at(k));
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return v;
}

}  // namespace

std::string utf8_lossy(std::string_view text) { return support::lossy_utf8(text); }

std::string_view trim_unicode_space(std::string_view text) {
  return support::trim_white_space(text);
}

// Invalid bytes are replaced before parsing, so a stray one inside a string does not cost the
// caller the message. A "message" that is not a string counts as absent.
std::optional<std::string> json_message(std::string_view body_text) {
  auto j = support::parse_json_strict(utf8_lossy(body_text), false);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("message");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<std::string, std::string> sorted_compact_json(const Json& value) {
  return support::try_dump(sorted(value));
}

// Goes through the members in the order they are stored and stops at the first one that fails.
// Unknown names leave r in its success state and are skipped. Only "access_token" is required; a
// missing "companies" leaves the list empty, while a null one is refused.
std::expected<ports::AuthSession, std::string> read_auth_session(const Json& j) {
  if (!j.is_object()) return support::detail::type_error(j, "struct AuthSession");
  ports::AuthSession s;
  bool seen_token = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    std::expected<void, std::string> r;
    if (k == "access_token") {
      seen_token = true;
      r = support::read_into(*it, s.access_token);
    } else if (k == "user_id") {
      r = support::read_into(*it, s.user_id);
    } else if (k == "user_email") {
      r = support::read_into(*it, s.user_email);
    } else if (k == "company_id") {
      r = support::read_into(*it, s.company_id);
    } else if (k == "company_seo") {
      r = support::read_into(*it, s.company_seo);
    } else if (k == "companies") {
      if (!it->is_array()) return support::detail::type_error(*it, "a sequence");
      for (const auto& e : *it) {
        auto c = read_auth_company(e);
        if (!c) return std::unexpected(std::move(c.error()));
        s.companies.push_back(std::move(*c));
      }
    } else if (k == "message") {
      r = support::read_into(*it, s.message);
    }
    if (!r) return std::unexpected(std::move(r.error()));
  }
  if (!seen_token) return std::unexpected(std::string("missing field `access_token`"));
  return s;
}

std::expected<ApiEnvelope, std::string> read_api_envelope(std::string_view body_text) {
  // The envelope, its session and the session's companies are the records read; members skipped
  // are skipped whatever their value, repeated names inside them included.
  static const support::JsonPlaces kRecords{"", "/data", "/data/companies/*"};
  auto j = support::read_json_strict(body_text, kRecords);
  if (!j) return std::unexpected(std::move(j.error().message));
  if (!j->is_object()) return support::detail::type_error(*j, "struct ApiEnvelope");
  ApiEnvelope env;
  for (auto it = j->begin(); it != j->end(); ++it) {
    if (it.key() == "data") {
      // A null "data" is treated like a missing one, so an envelope carrying only a message still
      // reads well.
      if (it->is_null()) continue;
      auto s = read_auth_session(*it);
      if (!s) return std::unexpected(std::move(s.error()));
      env.data = std::move(*s);
    } else if (it.key() == "message") {
      if (auto r = support::read_into(*it, env.message); !r) return std::unexpected(r.error());
    }
  }
  return env;
}

}  // namespace detail
}  // namespace vq::cloud
