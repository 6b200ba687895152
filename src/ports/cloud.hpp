#pragma once
// The cloud API ports: sign-in and companies (`AuthGateway`), dashboard sections
// (`DashboardGateway`) and the document workflow's uploads, documents, vendors and clients
// (`UploadsGateway`), with the records and errors that cross them.
//
// Records carry `fields()` so that they can be read and written with `support::read_json` and
// `support::to_json`. The cloud clients read the server's answers with their own strict readers
// (duplicate members, the "seo" alias of `AuthCompany`); the generic reader serves the command
// arguments (`NewCompany`, `UploadsQuery`, `VelqUploadItem`).

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ports/error_text.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::ports {

// ---------------------------------------------------------------------------------------------------------
// Errors

// The error of `AuthGateway` and `DashboardGateway`.
struct AuthError {
  enum Kind {
    Unauthenticated,  // the server answered 401
    Rejected,         // another 4xx; `message` is the server's words or the fallback text
    Network,          // transport failure, unbuildable request, or a status outside 2xx/4xx
    Decode,           // a success answer that cannot be read or has the wrong shape
  };
  Kind kind;
  std::string message;  // empty for Unauthenticated

  static constexpr std::array<detail::ErrorVariant<Kind>, 4> kVariants{{
      {Unauthenticated, "Unauthenticated", false, "authentication failed"},
      {Rejected, "Rejected", true, ""},
      {Network, "Network", true, "network error: "},
      {Decode, "Decode", true, "response decoding failed: "},
  }};

  std::string display() const { return detail::display_text(kVariants, kind, message); }
  // `Unauthenticated`, `Rejected("Email is invalid")`, ...
  std::string debug() const { return detail::debug_text(kVariants, kind, message); }

  friend bool operator==(const AuthError&, const AuthError&) = default;
};
static_assert(detail::in_enum_order(AuthError::kVariants));

// The error of `UploadsGateway`: the meanings of `AuthError`, plus `NotFound` for a record the
// cloud does not have (HTTP 404).
struct UploadsError {
  enum Kind {
    Unauthenticated,
    NotFound,
    Rejected,
    Network,
    Decode,
  };
  Kind kind;
  std::string message;  // empty for Unauthenticated and NotFound

  static constexpr std::array<detail::ErrorVariant<Kind>, 5> kVariants{{
      {Unauthenticated, "Unauthenticated", false, "authentication failed"},
      {NotFound, "NotFound", false, "not found"},
      {Rejected, "Rejected", true, ""},
      {Network, "Network", true, "network error: "},
      {Decode, "Decode", true, "response decoding failed: "},
  }};

  std::string display() const { return detail::display_text(kVariants, kind, message); }
  std::string debug() const { return detail::debug_text(kVariants, kind, message); }

  friend bool operator==(const UploadsError&, const UploadsError&) = default;
};
static_assert(detail::in_enum_order(UploadsError::kVariants));

// ---------------------------------------------------------------------------------------------------------
// Sign-in and companies

// One company of the user's account. Written (command results, the cached company list) as an
// object with these five members in this order, an absent text as null.
struct AuthCompany {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> company_seo;  // the server may send it as "seo"
  bool is_default = false;
  std::optional<std::string> gst;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("id", &AuthCompany::id), field("name", &AuthCompany::name),
                      field("company_seo", &AuthCompany::company_seo),
                      field("is_default", &AuthCompany::is_default),
                      field("gst", &AuthCompany::gst)};
  }
  friend bool operator==(const AuthCompany&, const AuthCompany&) = default;
};

// Reads one company from its object form: members in any order, other names skipped, "seo" taken
// as "company_seo" (both together count as one member given twice), a missing "id" refused. The
// parser is left to refuse other repeated names.
std::expected<AuthCompany, std::string> read_auth_company(const support::Json& j);

// The result of a successful sign-in.
struct AuthSession {
  std::string access_token;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> user_email;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> company_seo;
  std::vector<AuthCompany> companies;
  std::optional<std::string> message;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("access_token", &AuthSession::access_token),
                      field("user_id", &AuthSession::user_id),
                      field("user_email", &AuthSession::user_email),
                      field("company_id", &AuthSession::company_id),
                      field("company_seo", &AuthSession::company_seo),
                      field("companies", &AuthSession::companies),
                      field("message", &AuthSession::message)};
  }
  friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

// The particulars of a company to create (the command argument "input", snake_case members).
struct NewCompany {
  std::string name;
  std::optional<std::string> gstin;
  std::optional<std::string> address_1;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> postal_code;
  std::optional<std::string> country;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{
        field("name", &NewCompany::name),           field("gstin", &NewCompany::gstin),
        field("address_1", &NewCompany::address_1), field("city", &NewCompany::city),
        field("state", &NewCompany::state),         field("postal_code", &NewCompany::postal_code),
        field("country", &NewCompany::country)};
  }
  friend bool operator==(const NewCompany&, const NewCompany&) = default;
};

// ---------------------------------------------------------------------------------------------------------
// Dashboards

// The twelve sections of the cloud's dashboard; each one's text is also its path segment under
// "/dashboards/" (`support::enum_name`).
enum class DashboardSection : std::uint8_t {
  OverviewCards,
  OverviewGraphs,
  OverviewTables,
  OverviewReceivablesPayables,
  OverviewAccounts,
  Profitability,
  Liquidity,
  Efficiency,
  Taxation,
  GrowthPerformance,
  GrowthPerformanceGraphs,
  RiskCompliance,
};

// ---------------------------------------------------------------------------------------------------------
// Uploads and documents

// The kind of an extracted document. Its JSON text is "purchase", "sales" or "bank"
// (`support::enum_name`); its collection in the cloud API is `review_kind_segment`.
enum class ReviewKind : std::uint8_t { Purchase, Sales, Bank };

constexpr const char* review_kind_segment(ReviewKind kind) {
  switch (kind) {
    case ReviewKind::Purchase:
      return "purchase_invoices";
    case ReviewKind::Sales:
      return "sales_invoices";
    case ReviewKind::Bank:
      return "bank_details";
  }
  return "";
}

// A presigned form upload target: the object store's form endpoint and the fields to post before
// the file, kept in ascending byte order of their names.
struct PresignedPost {
  std::string url;
  std::map<std::string, std::string> url_fields;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("url", &PresignedPost::url),
                      field("url_fields", &PresignedPost::url_fields)};
  }
  friend bool operator==(const PresignedPost&, const PresignedPost&) = default;
};

// One uploaded file to register for extraction.
struct VelqUploadItem {
  std::string name;
  std::string file_path;
  std::string s3_key;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("name", &VelqUploadItem::name),
                      field("file_path", &VelqUploadItem::file_path),
                      field("s3_key", &VelqUploadItem::s3_key)};
  }
  friend bool operator==(const VelqUploadItem&, const VelqUploadItem&) = default;
};

// The filters and paging of the uploads list (every field optional). The document workflow turns
// it into the query pairs of `UploadsGateway::list_uploads`.
struct UploadsQuery {
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> per_page;
  std::optional<std::string> term;
  std::optional<std::string> review_status;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> date_filter;
  std::optional<std::string> direction;
  std::optional<std::string> sort_by;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("page", &UploadsQuery::page),
                      field("per_page", &UploadsQuery::per_page),
                      field("term", &UploadsQuery::term),
                      field("review_status", &UploadsQuery::review_status),
                      field("start_date", &UploadsQuery::start_date),
                      field("end_date", &UploadsQuery::end_date),
                      field("date_filter", &UploadsQuery::date_filter),
                      field("direction", &UploadsQuery::direction),
                      field("sort_by", &UploadsQuery::sort_by)};
  }
  friend bool operator==(const UploadsQuery&, const UploadsQuery&) = default;
};

// Ordered (key, value) pairs of a request's query.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Byte progress of a streamed upload: (file bytes handed to the connection so far, total file
// bytes). Called from the uploading thread, never concurrently for one upload; must not block.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// A downloaded document.
struct FetchedFile {
  std::vector<std::uint8_t> bytes;
  std::string content_type;

  friend bool operator==(const FetchedFile&, const FetchedFile&) = default;
};

// ---------------------------------------------------------------------------------------------------------
// Ports. Implementations are shared between tasks and safe to call from several threads; every
// call blocks until the request is done.

// Sign-in and companies of the cloud API.
class AuthGateway {
 public:
  virtual ~AuthGateway() = default;

  // Signs in with e-mail and password; the session carries the new access token.
  virtual std::expected<AuthSession, AuthError> sign_in_with_password(
      const std::string& email, const std::string& password) = 0;
  // Asks the cloud to e-mail a one-time code; answers the server's message, if any.
  virtual std::expected<std::optional<std::string>, AuthError> sign_in_otp_code(
      const std::string& email) = 0;
  // Signs in with e-mail and the one-time code.
  virtual std::expected<AuthSession, AuthError> sign_in(const std::string& email,
                                                        const std::string& otp_code) = 0;
  // Whether the cloud still accepts the token: false when it answers 401.
  virtual std::expected<bool, AuthError> authenticate_access_token(const std::string& token) = 0;
  // Ends the token's session in the cloud; a 401 counts as signed out.
  virtual std::expected<void, AuthError> sign_out(const std::string& token) = 0;
  // Creates a company in the user's account; `company_id`, when given, is sent as the request's
  // company header.
  virtual std::expected<AuthCompany, AuthError> create_company(
      const std::string& token, std::optional<std::int64_t> company_id,
      const NewCompany& company) = 0;
  // The companies of the token's user, in the cloud's order.
  virtual std::expected<std::vector<AuthCompany>, AuthError> user_companies(
      const std::string& token) = 0;
};

// The cloud's pre-computed dashboards.
class DashboardGateway {
 public:
  virtual ~DashboardGateway() = default;

  // One pre-computed section of the company's dashboard, as the cloud sent it.
  virtual std::expected<support::Json, AuthError> fetch_dashboard(const std::string& token,
                                                                  std::int64_t company_id,
                                                                  DashboardSection section) = 0;
};

// The cloud's document uploads, documents, vendors and clients, and the object-store transfers.
// Unless noted, an operation takes the access token and the cloud company id first.
class UploadsGateway {
 public:
  virtual ~UploadsGateway() = default;

  // A presigned form for uploading one file to the object store under the storage key `key`.
  virtual std::expected<PresignedPost, UploadsError> presigned_url(const std::string& token,
                                                                   std::int64_t company_id,
                                                                   const std::string& key) = 0;
  // Posts the file with the form's fields straight to the object store (no token, no company).
  virtual std::expected<void, UploadsError> upload_to_presigned(
      const PresignedPost& target, const std::string& file_name, std::vector<std::uint8_t> bytes,
      const std::string& content_type) = 0;
  // As `upload_to_presigned`, reporting byte progress. The default reports nothing.
  virtual std::expected<void, UploadsError> upload_to_presigned_streaming(
      const PresignedPost& target, const std::string& file_name, std::vector<std::uint8_t> bytes,
      const std::string& content_type, UploadProgress progress) {
    (void)progress;
    return upload_to_presigned(target, file_name, std::move(bytes), content_type);
  }
  // Registers uploaded files for extraction; answers the cloud's answer, unchanged.
  virtual std::expected<support::Json, UploadsError> create_uploads(
      const std::string& token, std::int64_t company_id,
      const std::vector<VelqUploadItem>& items) = 0;
  // One page of the company's uploads, as the cloud sent it; the query pairs go in the given
  // order.
  virtual std::expected<support::Json, UploadsError> list_uploads(const std::string& token,
                                                                  std::int64_t company_id,
                                                                  const QueryPairs& query) = 0;
  // Starts the extraction of an upload again, as the given document type when one is forced.
  virtual std::expected<void, UploadsError> retry_parsing(
      const std::string& token, std::int64_t company_id, const std::string& id,
      const std::optional<std::string>& force_type) = 0;
  // Asks the cloud to put this upload in place of the existing document it matched.
  virtual std::expected<void, UploadsError> replace_existing(const std::string& token,
                                                             std::int64_t company_id,
                                                             const std::string& id) = 0;
  // Deletes one upload.
  virtual std::expected<void, UploadsError> delete_upload(const std::string& token,
                                                          std::int64_t company_id,
                                                          const std::string& id) = 0;
  // Deletes several uploads. The default deletes one id after the other and stops at the first
  // failure.
  virtual std::expected<void, UploadsError> bulk_destroy(const std::string& token,
                                                         std::int64_t company_id,
                                                         const std::vector<std::int64_t>& ids) {
    for (std::int64_t id : ids) {
      if (auto r = delete_upload(token, company_id, std::to_string(id)); !r) return r;
    }
    return {};
  }
  // One extracted document (invoice or bank statement) as the cloud holds it.
  virtual std::expected<support::Json, UploadsError> get_document(const std::string& token,
                                                                  std::int64_t company_id,
                                                                  ReviewKind kind,
                                                                  const std::string& id) = 0;
  // Saves the edited body of an extracted document; answers the document as saved.
  virtual std::expected<support::Json, UploadsError> update_document(const std::string& token,
                                                                     std::int64_t company_id,
                                                                     ReviewKind kind,
                                                                     const std::string& id,
                                                                     const support::Json& body) = 0;
  // Sets the client of a sales invoice. The default refuses: not every gateway can.
  virtual std::expected<support::Json, UploadsError> set_invoice_client(
      const std::string& token, std::int64_t company_id, const std::string& id,
      const std::string& client_name, const std::optional<std::string>& client_gst) {
    (void)token, (void)company_id, (void)id, (void)client_name, (void)client_gst;
    return std::unexpected(UploadsError{UploadsError::Rejected,
                                        "set_invoice_client is not supported by this gateway"});
  }
  // Sets a document's approval status; answers the document as changed.
  virtual std::expected<support::Json, UploadsError> change_approval_status(
      const std::string& token, std::int64_t company_id, ReviewKind kind, const std::string& id,
      const std::string& status) = 0;
  // Downloads a stored document by its absolute URL (no token, no company).
  virtual std::expected<FetchedFile, UploadsError> fetch_file(const std::string& url) = 0;
  // One vendor of the company.
  virtual std::expected<support::Json, UploadsError> vendor(const std::string& token,
                                                            std::int64_t company_id,
                                                            const std::string& id) = 0;
  // One client of the company.
  virtual std::expected<support::Json, UploadsError> client(const std::string& token,
                                                            std::int64_t company_id,
                                                            const std::string& id) = 0;
  // The company's vendors whose names match the search term.
  virtual std::expected<support::Json, UploadsError> search_vendors(const std::string& token,
                                                                    std::int64_t company_id,
                                                                    const std::string& term) = 0;
  // The company's plan and quota, as the cloud sent them.
  virtual std::expected<support::Json, UploadsError> company_usage(const std::string& token,
                                                                   std::int64_t company_id) = 0;
};

}  // namespace vq::ports

template <>
struct vq::support::EnumNames<vq::ports::DashboardSection> {
  using E = vq::ports::DashboardSection;
  static constexpr std::array<std::pair<E, const char*>, 12> values{{
      {E::OverviewCards, "overview_cards"},
      {E::OverviewGraphs, "overview_graphs"},
      {E::OverviewTables, "overview_tables"},
      {E::OverviewReceivablesPayables, "overview_receivables_payables"},
      {E::OverviewAccounts, "overview_accounts"},
      {E::Profitability, "profitability"},
      {E::Liquidity, "liquidity"},
      {E::Efficiency, "efficiency"},
      {E::Taxation, "taxation"},
      {E::GrowthPerformance, "growth_performance"},
      {E::GrowthPerformanceGraphs, "growth_performance_graphs"},
      {E::RiskCompliance, "risk_compliance"},
  }};
};

template <>
struct vq::support::EnumNames<vq::ports::ReviewKind> {
  using E = vq::ports::ReviewKind;
  static constexpr std::array<std::pair<E, const char*>, 3> values{{
      {E::Purchase, "purchase"},
      {E::Sales, "sales"},
      {E::Bank, "bank"},
  }};
};
