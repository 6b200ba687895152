#pragma once
// Getting documents to the cloud's extraction: one local file the user picked is posted to the
// object store through a presigned form (with byte progress), then a batch of uploaded items is
// registered with the cloud.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "support/json.hpp"

namespace vq::app {

// The file name reduced to a key-safe form: the stem lower-cased with every run of characters
// other than ASCII letters, digits, "-", ".", "/" and "_" made one "-" (no "-" at either end), the
// extension lower-cased keeping only ".", ASCII letters and digits.
std::string sanitize_upload_name(std::string_view name);

// The MIME type of a name by the text after its last "." (the whole name without one).
std::string upload_content_type(std::string_view name);

// Company segment (the active company's `company_seo`, else "no-company"), then
// "/velq-uploads-invoices/", the user segment ("auth.user_id", else "user"), "/", a new UUID v7
// (so that two files of one name never share a key), "/" and the safe name.
std::string upload_object_key(ports::SecretVault& vault, std::string_view safe_name);

// The bytes of a file the host's own file dialog returned in this run, if it is a regular file;
// else why not, in words for the user.
std::expected<std::vector<std::uint8_t>, std::string> read_picked_file(const std::string& path);

// Receives each (sent, total) report of an upload once; a report equal to the one before is
// dropped.
using ProgressSink = std::function<void(const support::Json& message)>;

// Token, company, the file, the presigned form for a new key, the post to the object store; the
// item to register. "VQ-UPLOAD-READ" when the file cannot be read (or was not picked).
std::expected<ports::VelqUploadItem, AppError> upload_file(const AppState& state,
                                                           const std::string& path,
                                                           ProgressSink progress);

// Registers the items for extraction; the cloud's answer unchanged.
std::expected<support::Json, AppError> register_uploads(
    const AppState& state, const std::vector<ports::VelqUploadItem>& items);

}  // namespace vq::app
