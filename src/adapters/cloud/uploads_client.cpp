// Documents API and object-store transfers.

#include <memory>

#include "adapters/cloud/cloud.hpp"
#include "adapters/cloud/internal.hpp"
#include "support/record.hpp"

namespace vq::cloud {

using ports::UploadsError;
using support::Json;
namespace http = support::http;

namespace {

// Talks to the documents API and moves files to and from object storage. The JSON operations build
// a path, query and body and hand them to request, which adds the token and company header, sends,
// and sorts the outcome into a parsed value or an UploadsError. Their results are then passed on
// whole, unwrapped from "data", or reduced to plain success by nothing. File transfers bypass
// request: form_upload and fetch_file go to the URL they are given, without token or company
// header. An upload therefore takes three steps for the caller: presigned_url, a transfer to that
// target, then create_uploads.
UploadsError network(std::string message) {
  return UploadsError{UploadsError::Network, std::move(message)};
}
UploadsError decode(std::string message) {
  return UploadsError{UploadsError::Decode, std::move(message)};
}

// An id is text from the caller; encoding keeps one that contains "/" or "?" inside a single path
// segment instead of changing the route.
std::string seg(std::string_view id) { return http::encode_path_segment(id); }

// Gives the path of one document, without the "/api/v1" prefix, which api_url adds. Callers may
// append an action to it, as change_approval_status does.
std::string kind_path(ports::ReviewKind kind, std::string_view id) {
  return std::string("/") + ports::review_kind_segment(kind) + "/" + seg(id);
}

// A "nothing" result: the answer must still be empty, white space or JSON.
std::expected<void, UploadsError> nothing(std::expected<Json, UploadsError> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

// The common route of the JSON calls. Errors are settled in a fixed order: serialising, transport,
// body, status, then parsing, so the status counts only once the body has arrived whole.
std::expected<Json, UploadsError> CloudUploadsClient::request(
    const char* method, const std::string& path, const ports::QueryPairs& query,
    const std::optional<Json>& body, const std::string& token, std::int64_t company_id) const {
  http::HttpRequest req{.method = method, .url = http::with_query(core_.api_url(path), query)};
  req.bearer(token).header("X-Company-Id", std::to_string(company_id));
  // Without a body no Content-Type is sent either. A body that holds JSON null is still a body and
  // goes out as such, so callers pass nullopt to send none.
  if (body) {
    auto text = detail::sorted_compact_json(*body);
    if (!text)
      return std::unexpected(network("request body cannot be serialised: " + text.error()));
    req.body = std::move(*text);
    req.header("Content-Type", "application/json");
  }
  auto res = core_.client->send_logged(req, detail::kRequestLog);
  if (!res) return std::unexpected(network(res.error().message));
  if (res->body_error) return std::unexpected(network(res->body_error->message));
  const std::string text = detail::utf8_lossy(res->body);
  if (!res->success()) return std::unexpected(map_uploads_status(res->status, text));
  // Actions may answer 2xx with no content, which is not valid JSON; null stands for that, and it
  // must be caught before the strict parse.
  if (detail::trim_unicode_space(text).empty()) return Json(nullptr);
  auto j = support::parse_json_strict(text, false);
  if (!j) return std::unexpected(decode(std::move(j.error())));
  return std::move(*j);
}

std::expected<ports::PresignedPost, UploadsError> CloudUploadsClient::presigned_url(
    const std::string& token, std::int64_t company_id, const std::string& key) {
  auto j = request("GET", "/velq_uploads/presigned_url", {{"key", key}}, std::nullopt, token,
                   company_id);
  if (!j) return std::unexpected(std::move(j.error()));
  // The member is expected at the top level, as this answer is not unwrapped:
  // {"data":{"presigned_url":{}}} ends as Decode. Testing is_object first keeps the lookup below
  // to a value that has members.
  if (!j->is_object() || !j->contains("presigned_url")) {
    return std::unexpected(decode("response missing `presigned_url`"));
  }
  auto post = support::read_json<ports::PresignedPost>((*j)["presigned_url"]);
  if (!post) return std::unexpected(decode(std::move(post.error())));
  return std::move(*post);
}

// Sends the file as a multipart form. A null progress means a plain upload; a pointer to an empty
// callback still selects the kChunkSize pieces but reports nothing. That is why the pointer and
// the callback are tested separately.
std::expected<void, UploadsError> CloudUploadsClient::form_upload(
    const ports::PresignedPost& target, const std::string& file_name,
    std::vector<std::uint8_t> bytes, const std::string& content_type,
    const ports::UploadProgress* progress) const {
  // Taken now because bytes is moved from below, and the size is needed again for the last report.
  const auto total = static_cast<std::uint64_t>(bytes.size());
  std::vector<http::FormPart> form;
  // The signed fields go in before the file, since S3 ignores form fields that follow the file
  // part.
  for (const auto& [name, value] : target.url_fields)
    form.push_back(http::FormPart::text(name, value));
  // The first report comes before anything is sent. For 150000 bytes the caller sees 0 of 150000
  // here and 150000 of 150000 after a 2xx. For an empty file both are 0 of 0, so a callback must
  // not divide by the total unchecked.
  if (progress && *progress) (*progress)(0, total);
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  std::function<void(std::uint64_t, std::uint64_t)> on_take;
  // Copied, not moved, because the callback is called once more after the send.
  if (progress && *progress) on_take = *progress;
  form.push_back(
      http::FormPart::file("file", file_name, content_type,
                           http::chunks_of(shared, progress ? kChunkSize : 0, std::move(on_take))));
  http::HttpRequest req{.method = "POST", .url = target.url};
  req.form = std::move(form);
  auto res = core_.client->send_logged(req, detail::kRequestLog);
  if (!res) return std::unexpected(network(res.error().message));
  if (!res->success()) {
    // The status alone decides whether the upload worked; a broken error body only costs the
    // server's message.
    const std::string text = res->body_error ? std::string() : detail::utf8_lossy(res->body);
    return std::unexpected(map_uploads_status(res->status, text));
  }
  // Reached only after a 2xx, so a failed upload never gets this closing report.
  if (progress && *progress) (*progress)(total, total);
  return {};
}

std::expected<void, UploadsError> CloudUploadsClient::upload_to_presigned(
    const ports::PresignedPost& target, const std::string& file_name,
    std::vector<std::uint8_t> bytes, const std::string& content_type) {
  return form_upload(target, file_name, std::move(bytes), content_type, nullptr);
}

std::expected<void, UploadsError> CloudUploadsClient::upload_to_presigned_streaming(
    const ports::PresignedPost& target, const std::string& file_name,
    std::vector<std::uint8_t> bytes, const std::string& content_type,
    ports::UploadProgress progress) {
  // The pointer refers to this call's own parameter, which lives until form_upload returns.
  return form_upload(target, file_name, std::move(bytes), content_type, &progress);
}

std::expected<Json, UploadsError> CloudUploadsClient::create_uploads(
    const std::string& token, std::int64_t company_id,
    const std::vector<ports::VelqUploadItem>& items) {
  Json list = Json::array();
  for (const auto& item : items) {
    list.push_back(
        Json{{"name", item.name}, {"file_path", item.file_path}, {"s3_key", item.s3_key}});
  }
  // The inner braces form one name and value pair, so the body is the object
  // {"velq_uploads":[...]}. An empty item list is still sent, as an empty array.
  return request("POST", "/velq_uploads", {}, Json{{"velq_uploads", std::move(list)}}, token,
                 company_id);
}

std::expected<Json, UploadsError> CloudUploadsClient::list_uploads(const std::string& token,
                                                                   std::int64_t company_id,
                                                                   const ports::QueryPairs& query) {
  return request("GET", "/velq_uploads", query, std::nullopt, token, company_id);
}

std::expected<void, UploadsError> CloudUploadsClient::retry_parsing(
    const std::string& token, std::int64_t company_id, const std::string& id,
    const std::optional<std::string>& force_type) {
  std::optional<Json> body;
  // Without a forced type the request has no body at all, rather than one with a null member.
  if (force_type) body = Json{{"force_type", *force_type}};
  return nothing(
      request("POST", "/velq_uploads/" + seg(id) + "/retry_parsing", {}, body, token, company_id));
}

std::expected<void, UploadsError> CloudUploadsClient::replace_existing(const std::string& token,
                                                                       std::int64_t company_id,
                                                                       const std::string& id) {
  return nothing(request("POST", "/velq_uploads/" + seg(id) + "/replace_existing", {}, std::nullopt,
                         token, company_id));
}

std::expected<void, UploadsError> CloudUploadsClient::delete_upload(const std::string& token,
                                                                    std::int64_t company_id,
                                                                    const std::string& id) {
  return nothing(
      request("DELETE", "/velq_uploads/" + seg(id), {}, std::nullopt, token, company_id));
}

std::expected<void, UploadsError> CloudUploadsClient::bulk_destroy(
    const std::string& token, std::int64_t company_id, const std::vector<std::int64_t>& ids) {
  // The ids travel in the body of the DELETE, in the given order and with any duplicates kept. An
  // empty list still makes a request.
  Json list = Json::array();
  for (std::int64_t id : ids) list.push_back(id);
  return nothing(request("DELETE", "/velq_uploads/bulk_destroy", {}, Json{{"ids", std::move(list)}},
                         token, company_id));
}

std::expected<Json, UploadsError> CloudUploadsClient::get_document(const std::string& token,
                                                                   std::int64_t company_id,
                                                                   ports::ReviewKind kind,
                                                                   const std::string& id) {
  // An answer without content comes back from request as null, which unwrap_data leaves as it is,
  // so callers must expect null as a successful result.
  auto j = request("GET", kind_path(kind, id), {}, std::nullopt, token, company_id);
  if (!j) return j;
  return unwrap_data(std::move(*j));
}

std::expected<Json, UploadsError> CloudUploadsClient::update_document(const std::string& token,
                                                                      std::int64_t company_id,
                                                                      ports::ReviewKind kind,
                                                                      const std::string& id,
                                                                      const Json& body) {
  auto j = request("PUT", kind_path(kind, id), {}, body, token, company_id);
  if (!j) return j;
  return unwrap_data(std::move(*j));
}

std::expected<Json, UploadsError> CloudUploadsClient::set_invoice_client(
    const std::string& token, std::int64_t company_id, const std::string& id,
    const std::string& client_name, const std::optional<std::string>& client_gst) {
  // "client_gst" is always present, as null when none is given, so the server sees an explicit
  // null and not a missing member: {"client_gst":null,"client_name":"A"}.
  Json body{{"client_name", client_name},
            {"client_gst", client_gst ? Json(*client_gst) : Json(nullptr)}};
  auto j =
      request("PATCH", "/sales_invoices/" + seg(id) + "/set_client", {}, body, token, company_id);
  if (!j) return j;
  return unwrap_data(std::move(*j));
}

std::expected<Json, UploadsError> CloudUploadsClient::change_approval_status(
    const std::string& token, std::int64_t company_id, ports::ReviewKind kind,
    const std::string& id, const std::string& status) {
  auto j = request("PATCH", kind_path(kind, id) + "/change_approval_status", {},
                   Json{{"approval_status", status}}, token, company_id);
  if (!j) return j;
  return unwrap_data(std::move(*j));
}

std::expected<ports::FetchedFile, UploadsError> CloudUploadsClient::fetch_file(
    const std::string& url) {
  http::HttpRequest req{.method = "GET", .url = url};
  // The document goes straight into the bytes handed on: held once, not twice.
  std::vector<std::uint8_t> bytes;
  // The sink writes into the local vector by reference, so bytes must outlive the send. Returning
  // true lets the transfer go on.
  req.body_sink = [&bytes](std::string_view chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  };
  auto res = core_.client->send_logged(req, detail::kRequestLog);
  if (!res) return std::unexpected(network(res.error().message));
  // Here the status is judged before body_error, so a 404 whose body broke off is still NotFound.
  // The mapping gets no body text, so its message is built from the status alone.
  if (!res->success()) return std::unexpected(map_uploads_status(res->status, ""));
  std::string content_type = "application/octet-stream";
  // The header replaces the default only if each byte is a tab or lies in 32 to 126.
  // "application/pdf" is kept, while a value with a byte such as 0xC3 leaves
  // "application/octet-stream" in place.
  if (auto ct = res->header("Content-Type")) {
    bool visible = true;
    for (char ch : *ct) {
      const auto c = static_cast<unsigned char>(ch);
      if (c != '\t' && (c < 32 || c > 126)) visible = false;
    }
    if (visible) content_type = std::string(*ct);
  }
  // A transfer that breaks off after a 2xx would leave a truncated document in bytes, so it is
  // reported as an error and the part received is dropped.
  if (res->body_error) return std::unexpected(network(res->body_error->message));
  return ports::FetchedFile{std::move(bytes), std::move(content_type)};
}

std::expected<Json, UploadsError> CloudUploadsClient::vendor(const std::string& token,
                                                             std::int64_t company_id,
                                                             const std::string& id) {
  auto j = request("GET", "/vendors/" + seg(id), {}, std::nullopt, token, company_id);
  if (!j) return j;
  return unwrap_data(std::move(*j));
}

std::expected<Json, UploadsError> CloudUploadsClient::client(const std::string& token,
                                                             std::int64_t company_id,
                                                             const std::string& id) {
  auto j = request("GET", "/clients/" + seg(id), {}, std::nullopt, token, company_id);
  if (!j) return j;
  return unwrap_data(std::move(*j));
}

std::expected<Json, UploadsError> CloudUploadsClient::search_vendors(const std::string& token,
                                                                     std::int64_t company_id,
                                                                     const std::string& term) {
  // Asks for 20 entries and makes one request, so later pages are not fetched. The answer is
  // returned whole, with "data" still in place if the server sent it.
  return request("GET", "/vendors", {{"term", term}, {"per_page", "20"}}, std::nullopt, token,
                 company_id);
}

std::expected<Json, UploadsError> CloudUploadsClient::company_usage(const std::string& token,
                                                                    std::int64_t company_id) {
  // Returned as parsed, without unwrapping, unlike the single vendor and client lookups.
  return request("GET", "/company/usage", {}, std::nullopt, token, company_id);
}

}  // namespace vq::cloud
