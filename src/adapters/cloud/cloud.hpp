#pragma once
// The cloud API clients: `CloudAuthClient` (AuthGateway), `CloudDashboardClient`
// (DashboardGateway) and `CloudUploadsClient` (UploadsGateway, including the object-store
// transfers). Each is built from a `CloudClient`, the base URL and one HTTP client of its own:
//
//   const CloudConfig config = cloud_config_from_env();
//   auto auth = new_cloud_client(config);          // std::expected<CloudClient, AuthError>
//   auto dashboard = new_cloud_client(config);
//   auto uploads = new_uploads_client(config);     // std::expected<CloudClient, UploadsError>
//   std::shared_ptr<ports::AuthGateway> port = std::make_shared<CloudAuthClient>(std::move(*auth));
//
// Every request is logged by the HTTP client's request line under "vq_adapter_cloud" ("cloud API
// request" / "cloud API request failed"); the access token and presigned query strings never are.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/cloud.hpp"
#include "support/http_client.hpp"

namespace vq::cloud {

inline constexpr const char* kDefaultApiUrl = "https://api.velquor.in";
inline constexpr const char* kUserAgent = "Velquor-Desktop/0.8.1";
inline constexpr const char* kLogTarget = "vq_adapter_cloud";

struct CloudConfig {
  std::string base_url = kDefaultApiUrl;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// "VELQUOR_API_URL" when it is set and valid UTF-8 (unchanged, even empty), else the built-in
// address; a 30-second time limit. Never fails.
CloudConfig cloud_config_from_env();

// The base URL without trailing "/" and an HTTP client of its own (time limit, user agent,
// https-only when the base's scheme is https, compared ignoring case).
struct CloudClient {
  std::string base_url;
  std::shared_ptr<const support::http::HttpClient> client;

  // base_url + "/api/v1" + path.
  std::string api_url(std::string_view path) const;
};

std::expected<CloudClient, ports::AuthError> new_cloud_client(const CloudConfig& config);
std::expected<CloudClient, ports::UploadsError> new_uploads_client(const CloudConfig& config);

// The `AuthError` of a response whose status is not 2xx: 401 Unauthenticated; another 4xx
// Rejected with the error body's envelope "message" or "Request was rejected."; anything else
// Network with that message or "server returned status N".
ports::AuthError auth_error_from_response(const support::http::HttpResponse& response);

// The `UploadsError` of a status outside 2xx with its body text: 401 Unauthenticated, 404
// NotFound, another 4xx Rejected (the body's string "message" or "Request was rejected."),
// anything else Network (that message or "server returned status N").
ports::UploadsError map_uploads_status(int status, std::string_view body_text);

// An object with a member "data" gives that member; any other value is returned whole.
support::Json unwrap_data(support::Json value);

class CloudAuthClient final : public ports::AuthGateway {
 public:
  explicit CloudAuthClient(CloudClient core) : core_(std::move(core)) {}

  std::expected<ports::AuthSession, ports::AuthError> sign_in_with_password(
      const std::string& email, const std::string& password) override;
  std::expected<std::optional<std::string>, ports::AuthError> sign_in_otp_code(
      const std::string& email) override;
  std::expected<ports::AuthSession, ports::AuthError> sign_in(const std::string& email,
                                                              const std::string& otp_code) override;
  std::expected<bool, ports::AuthError> authenticate_access_token(
      const std::string& token) override;
  std::expected<void, ports::AuthError> sign_out(const std::string& token) override;
  std::expected<ports::AuthCompany, ports::AuthError> create_company(
      const std::string& token, std::optional<std::int64_t> company_id,
      const ports::NewCompany& company) override;
  std::expected<std::vector<ports::AuthCompany>, ports::AuthError> user_companies(
      const std::string& token) override;

 private:
  CloudClient core_;
};

class CloudDashboardClient final : public ports::DashboardGateway {
 public:
  explicit CloudDashboardClient(CloudClient core) : core_(std::move(core)) {}

  std::expected<support::Json, ports::AuthError> fetch_dashboard(
      const std::string& token, std::int64_t company_id, ports::DashboardSection section) override;

 private:
  CloudClient core_;
};

class CloudUploadsClient final : public ports::UploadsGateway {
 public:
  static constexpr std::size_t kChunkSize = 65536;

  explicit CloudUploadsClient(CloudClient core) : core_(std::move(core)) {}

  std::expected<ports::PresignedPost, ports::UploadsError> presigned_url(
      const std::string& token, std::int64_t company_id, const std::string& key) override;
  std::expected<void, ports::UploadsError> upload_to_presigned(
      const ports::PresignedPost& target, const std::string& file_name,
      std::vector<std::uint8_t> bytes, const std::string& content_type) override;
  std::expected<void, ports::UploadsError> upload_to_presigned_streaming(
      const ports::PresignedPost& target, const std::string& file_name,
      std::vector<std::uint8_t> bytes, const std::string& content_type,
      ports::UploadProgress progress) override;
  std::expected<support::Json, ports::UploadsError> create_uploads(
      const std::string& token, std::int64_t company_id,
      const std::vector<ports::VelqUploadItem>& items) override;
  std::expected<support::Json, ports::UploadsError> list_uploads(
      const std::string& token, std::int64_t company_id, const ports::QueryPairs& query) override;
  std::expected<void, ports::UploadsError> retry_parsing(
      const std::string& token, std::int64_t company_id, const std::string& id,
      const std::optional<std::string>& force_type) override;
  std::expected<void, ports::UploadsError> replace_existing(const std::string& token,
                                                            std::int64_t company_id,
                                                            const std::string& id) override;
  std::expected<void, ports::UploadsError> delete_upload(const std::string& token,
                                                         std::int64_t company_id,
                                                         const std::string& id) override;
  std::expected<void, ports::UploadsError> bulk_destroy(
      const std::string& token, std::int64_t company_id,
      const std::vector<std::int64_t>& ids) override;
  std::expected<support::Json, ports::UploadsError> get_document(const std::string& token,
                                                                 std::int64_t company_id,
                                                                 ports::ReviewKind kind,
                                                                 const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> update_document(
      const std::string& token, std::int64_t company_id, ports::ReviewKind kind,
      const std::string& id, const support::Json& body) override;
  std::expected<support::Json, ports::UploadsError> set_invoice_client(
      const std::string& token, std::int64_t company_id, const std::string& id,
      const std::string& client_name, const std::optional<std::string>& client_gst) override;
  std::expected<support::Json, ports::UploadsError> change_approval_status(
      const std::string& token, std::int64_t company_id, ports::ReviewKind kind,
      const std::string& id, const std::string& status) override;
  std::expected<ports::FetchedFile, ports::UploadsError> fetch_file(
      const std::string& url) override;
  std::expected<support::Json, ports::UploadsError> vendor(const std::string& token,
                                                           std::int64_t company_id,
                                                           const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> client(const std::string& token,
                                                           std::int64_t company_id,
                                                           const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> search_vendors(
      const std::string& token, std::int64_t company_id, const std::string& term) override;
  std::expected<support::Json, ports::UploadsError> company_usage(const std::string& token,
                                                                  std::int64_t company_id) override;

 private:
  // One request of the JSON routine; yields the parsed answer (null for an empty body).
  std::expected<support::Json, ports::UploadsError> request(
      const char* method, const std::string& path, const ports::QueryPairs& query,
      const std::optional<support::Json>& body, const std::string& token,
      std::int64_t company_id) const;
  std::expected<void, ports::UploadsError> form_upload(const ports::PresignedPost& target,
                                                       const std::string& file_name,
                                                       std::vector<std::uint8_t> bytes,
                                                       const std::string& content_type,
                                                       const ports::UploadProgress* progress) const;

  CloudClient core_;
};

}  // namespace vq::cloud
