/*
 * Forwards the review page's operations to the cloud and turns a source file into a data URL.
 * Loading, saving and approval pass through kind_call, which gives the lambda the gateway, token,
 * company and parsed kind; folding in a re-upload uses cloud_call, as it has no kind. Their errors
 * return to the caller unchanged. Saving also writes to the vault, but only after the cloud call
 * succeeds. Fetching a file uses neither wrapper: it checks the address, downloads, checks the
 * type and then encodes.
 */
#include "application/uploads/review.hpp"

#include <utility>

#include "application/uploads/context.hpp"
#include "application/uploads/memories.hpp"
#include "support/base64.hpp"
#include "support/http_text.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

using ports::ReviewKind;
using ports::UploadsGateway;
using support::Json;

// The host of an absolute URL as it stands in it ("[::1]" for IPv6), or nothing.
std::optional<std::string_view> url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme_end + 3);
  // The authority ends at the first slash, question mark or hash; with none of them, find_first_of
  // gives npos and substr keeps the rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information ends at the last @, so "user@localhost:8080" leaves "localhost:8080" and the
  // port cut below leaves "localhost".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  // An IPv6 host contains colons itself, so it is cut at its closing bracket before the port rule
  // can split it; without that bracket there is no host.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool fetchable_url(std::string_view url) {
  if (support::http::is_https_url(url)) return true;
  // The prefix is compared in lower case because a scheme may be written in any case; an address
  // shorter than seven characters simply fails to match.
  if (support::ascii_lower(url.substr(0, 7)) != "http://") return false;
  const auto host = url_host(url);
  return host && support::http::is_loopback_host(*host);
}

}  // namespace

std::expected<Json, AppError> load_invoice(const AppState& state, const std::string& kind,
                                           const std::string& id) {
  return kind_call(state, kind,
                   [&](UploadsGateway& cloud, const std::string& token, std::int64_t c,
                       ReviewKind k) { return cloud.get_document(token, c, k, id); });
}

std::expected<Json, AppError> save_invoice(const AppState& state, const std::string& kind,
                                           const std::string& id, const Json& body) {
  std::optional<Json> block;
  if (body.is_object()) {
    const auto meta = body.find("tally_line_meta");
    if (meta != body.end() && meta->is_array() && !meta->empty()) block = *meta;
  }
  // Filled inside the lambda, since the company is known only there, and needed afterwards as part
  // of the key for the remembered lines.
  std::int64_t company = 0;
  auto saved =
      kind_call(state, kind,
                [&](UploadsGateway& cloud, const std::string& token, std::int64_t c, ReviewKind k) {
                  company = c;
                  return cloud.update_document(token, c, k, id, body);
                });
  if (saved && block) remember_line_meta(*state.vault, company, id, std::move(*block));
  return saved;
}

std::expected<Json, AppError> set_approval(const AppState& state, const std::string& kind,
                                           const std::string& id, const std::string& status) {
  return kind_call(
      state, kind,
      [&](UploadsGateway& cloud, const std::string& token, std::int64_t c, ReviewKind k) {
        return cloud.change_approval_status(token, c, k, id, status);
      });
}

std::expected<Json, AppError> replace_existing(const AppState& state,
                                               const std::string& upload_id) {
  return cloud_call(state, [&](UploadsGateway& cloud, const std::string& token, std::int64_t c) {
    return cloud.replace_existing(token, c, upload_id);
  });
}

bool viewable_content_type(std::string_view content_type) {
  // Parameters go first, then outer white space, then case: "Image/PNG ; q=1" becomes "image/png",
  // which the exact comparison below needs.
  const std::string type = support::ascii_lower(
      support::trim_white_space(content_type.substr(0, content_type.find(';'))));
  static constexpr std::string_view kViewable[] = {"",
                                                   "application/octet-stream",
                                                   "application/pdf",
                                                   "image/png",
                                                   "image/jpeg",
                                                   "image/gif",
                                                   "image/webp",
                                                   "image/bmp"};
  for (std::string_view allowed : kViewable) {
    if (type == allowed) return true;
  }
  return false;
}

std::expected<DocumentData, AppError> fetch_document(const AppState& state,
                                                     const std::string& url) {
  if (!fetchable_url(url)) {
    return std::unexpected(AppError::invalid_input(
        "VQ-UPLOAD-DOC-URL", "The document's address is not a secure (https) address."));
  }
  auto file = state.uploads->fetch_file(url);
  if (!file) return std::unexpected(map_uploads_error(std::move(file.error()), {url_query(url)}));
  if (!viewable_content_type(file->content_type)) {
    return std::unexpected(AppError::invalid_input("VQ-UPLOAD-DOC-TYPE",
                                                   "This kind of document cannot be shown here."));
  }
  DocumentData out;
  out.content_type = file->content_type;
  // The type is written as received, parameters included, although the check used its normalised
  // form; an empty type gives "data:;base64," and the bytes.
  out.data_url = "data:" + file->content_type + ";base64," + support::base64_encode(file->bytes);
  return out;
}

}  // namespace vq::app
