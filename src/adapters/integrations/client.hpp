#pragma once
// The integrations API client: the real `IntegrationsGateway`. It reads the access token and the
// company context from the secret vault on every request, so signing in or out, choosing a company
// and binding take effect with the next request; nothing is cached.
//
//   auto client = vq::integrations::new_integrations_client(
//       vq::integrations::integrations_config_from_env(), vault);
//   if (!client) ... client.error().display() ...;
//   std::shared_ptr<ports::IntegrationsGateway> port = *client;
//
// Every request is logged once (target "vq_adapter_integrations::client"): INFO "integrations API
// request" with `method`, `path`, `x_company_id`, `status`, `elapsed_ms` when a response arrives,
// WARN "integrations API request failed" with `error` in place of `status` when none does. The
// token is never logged.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/integrations.hpp"
#include "ports/vault.hpp"
#include "support/http_client.hpp"

namespace vq::integrations {

inline constexpr const char* kLogTarget = "vq_adapter_integrations::client";
inline constexpr const char* kDefaultIntegrationsUrl = "https://integrations.velquor.in";
inline constexpr const char* kIntegrationsUrlVariable = "VELQUOR_INTEGRATIONS_URL";
inline constexpr const char* kUserAgent = "Velquor-Desktop/0.8.1";

struct IntegrationsConfig {
  std::string base_url;                                         // without a path
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // each whole request
};

// "VELQUOR_INTEGRATIONS_URL" exactly as set when it is valid UTF-8 (an empty value stays empty),
// else the built-in address; a 30 s timeout. Never fails.
IntegrationsConfig integrations_config_from_env();
// The same rule for a given value of the variable (nullptr: not set).
IntegrationsConfig integrations_config_from_value(const char* value);

class IntegrationsClient final : public ports::IntegrationsGateway {
 public:
  IntegrationsClient(std::string base_url, std::shared_ptr<support::http::HttpClient> http,
                     std::shared_ptr<ports::SecretVault> vault);

  const std::string& base_url() const { return base_url_; }

  std::expected<ports::IntegrationRef, ports::IntegrationsError> create_integration(
      const std::string& name, std::int64_t company_id) override;
  std::expected<std::vector<std::int64_t>, ports::IntegrationsError> list_integrations(
      std::int64_t company_id) override;
  std::expected<void, ports::IntegrationsError> delete_integration(
      std::int64_t integration) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> bind_tally(
      std::int64_t integration, std::int64_t company_id,
      const ports::BindTallyRequest& request) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> tally_config(
      std::int64_t integration) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> heartbeat(
      std::int64_t integration, const std::string& agent_version,
      const std::string& machine_id) override;
  std::expected<ports::Dispatch, ports::IntegrationsError> push_records(
      std::int64_t integration, const ports::RecordsBatch& batch) override;
  std::expected<ports::Dispatch, ports::IntegrationsError> dispatch_status(
      std::int64_t integration, const std::string& dispatch_id) override;
  std::expected<void, ports::IntegrationsError> delete_dispatch(
      std::int64_t integration, const std::string& dispatch_id) override;
  std::expected<ports::Dispatch, ports::IntegrationsError> cancel_dispatch(
      std::int64_t integration, const std::string& dispatch_id) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> update_watermark(
      std::int64_t integration, const std::string& tally_company_guid,
      std::optional<std::int64_t> master_alter_id,
      std::optional<std::int64_t> voucher_alter_id) override;

  // The shared steps, public for their tests.
  // Adds the company header (when given) and the bearer token, sends and logs. Unauthenticated
  // without a usable token (nothing sent); Network when the request cannot be built or no response
  // arrives.
  std::expected<support::http::HttpResponse, ports::IntegrationsError> send_authorized(
      support::http::HttpRequest request, std::optional<std::int64_t> company_id) const;
  // `send_authorized` with the company from "tally.vq_company_id", else "app.active_company_id".
  std::expected<support::http::HttpResponse, ports::IntegrationsError> send_with_company_context(
      support::http::HttpRequest request) const;
  // The vault entry as a signed 64-bit integer, when it is one (after trimming white space).
  std::optional<std::int64_t> read_vault_integer(const std::string& key) const;

 private:
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }
  std::string tally_path(std::int64_t integration, std::string_view rest) const;

  std::string base_url_;
  std::shared_ptr<support::http::HttpClient> http_;
  std::shared_ptr<ports::SecretVault> vault_;
};

// Builds the client: an HTTP client with the configured timeout, the user agent
// "Velquor-Desktop/0.8.1" and https only when the base is https (plain http is then allowed to
// loopback hosts only); the base keeps no trailing "/". Network with the HTTP library's message
// when the HTTP client cannot be built.
std::expected<std::shared_ptr<IntegrationsClient>, ports::IntegrationsError>
new_integrations_client(const IntegrationsConfig& config,
                        std::shared_ptr<ports::SecretVault> vault);

// The error for a response outside 2xx: 401, 403, 404, 409, 413 and 422 have their own variants,
// every other status is Network "HTTP {status}: {detail}". The detail is the body's "detail" member
// (its text, or its compact JSON when it is not a text) when the body is a JSON object with one,
// else the whole body.
ports::IntegrationsError error_from_response(int status, std::string_view body);

// An optional single "+" or "-" and at least one decimal digit, nothing else, within the signed
// 64-bit range; white space at both ends is trimmed first.
std::optional<std::int64_t> parse_setting_integer(std::string_view text);

// Whether the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace vq::integrations
