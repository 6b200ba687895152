#pragma once
// The invoice review: load, save, approve or reject an extracted document, fold a re-upload into
// the bill it duplicates, and fetch a document's source file for the viewer.

#include <expected>
#include <string>
#include <tuple>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::app {

// A source document for the page, which may not reach the storage host itself.
struct DocumentData {
  std::string content_type;
  std::string data_url;  // "data:" + content type + ";base64," + the bytes

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("content_type", &DocumentData::content_type),
                      field("data_url", &DocumentData::data_url)};
  }
  friend bool operator==(const DocumentData&, const DocumentData&) = default;
};

std::expected<support::Json, AppError> load_invoice(const AppState& state, const std::string& kind,
                                                    const std::string& id);
// Sends the body unchanged; after the cloud accepted it, a non-empty "tally_line_meta" array is
// kept in the line-classification memory (the cloud does not keep it).
std::expected<support::Json, AppError> save_invoice(const AppState& state, const std::string& kind,
                                                    const std::string& id,
                                                    const support::Json& body);
std::expected<support::Json, AppError> set_approval(const AppState& state, const std::string& kind,
                                                    const std::string& id,
                                                    const std::string& status);
std::expected<support::Json, AppError> replace_existing(const AppState& state,
                                                        const std::string& upload_id);

// Whether the viewer may be handed a document of this type: PDF and raster images, and the
// generic "application/octet-stream" or an empty type (a PDF served without its own type);
// parameters and letter case are ignored.
bool viewable_content_type(std::string_view content_type);

// Needs no session. Only an https address (plain http only to a loopback host) is fetched, and
// only a viewable type becomes a data URL: "VQ-UPLOAD-DOC-URL" and "VQ-UPLOAD-DOC-TYPE" else.
std::expected<DocumentData, AppError> fetch_document(const AppState& state, const std::string& url);

}  // namespace vq::app
