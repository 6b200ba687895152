// Bodies of the uploads commands: list, usage and maintenance, uploading, review, party lookups and
// the local memories.
#include "application/commands/uploads.hpp"

#include "application/uploads/maintenance.hpp"
#include "application/uploads/memories.hpp"
#include "application/uploads/parties.hpp"
#include "application/uploads/pipeline.hpp"
#include "application/uploads/review.hpp"

namespace vq::app::commands {

// `list_uploads` and its neighbours that are returned directly already convert to a
// `CommandResult`; the workflows that do not are wrapped in `to_result`.
CommandResult uploads_list(const AppState& state, const ports::UploadsQuery& query) {
  return list_uploads(state, query);
}
CommandResult uploads_company_usage(const AppState& state) { return company_usage(state); }
// The path is handed on as given, and `on_progress` is dereferenced without a test, which is why
// it must not be null.
CommandResult uploads_upload_file(const AppState& state, const std::string& path,
                                  std::shared_ptr<support::Channel> on_progress) {
  // The callback captures the shared pointer by value, so the channel stays alive for as long as
  // the callback or a copy of it does. The result of `send` is dropped on purpose: a progress
  // message that cannot be delivered does not stop the upload.
  return to_result(upload_file(state, path, [on_progress](const support::Json& message) {
    (void)on_progress->send(message);
  }));
}
// Goes to `register_uploads`, not to the file upload: it takes item records, not a path or file
// contents.
CommandResult uploads_create(const AppState& state,
                             const std::vector<ports::VelqUploadItem>& items) {
  return register_uploads(state, items);
}
// An absent `force_type` is passed on as absent, so the workflow can tell it from an empty string.
CommandResult uploads_retry(const AppState& state, const std::string& id,
                            const std::optional<std::string>& force_type) {
  return retry_upload(state, id, force_type);
}
CommandResult uploads_delete(const AppState& state, const std::string& id) {
  return delete_upload(state, id);
}
// Takes integer ids, whereas `uploads_delete` takes one id as text. An empty list is not filtered
// out here and still reaches `delete_uploads`.
CommandResult uploads_bulk_destroy(const AppState& state, const std::vector<std::int64_t>& ids) {
  return delete_uploads(state, ids);
}
CommandResult uploads_invoice(const AppState& state, const std::string& kind,
                              const std::string& id) {
  return load_invoice(state, kind, id);
}
CommandResult uploads_save_invoice(const AppState& state, const std::string& kind,
                                   const std::string& id, const support::Json& body) {
  return save_invoice(state, kind, id, body);
}
// `status` is forwarded as free text with no check here, so judging its value is left to
// `set_approval`.
CommandResult uploads_approve(const AppState& state, const std::string& kind, const std::string& id,
                              const std::string& status) {
  return set_approval(state, kind, id, status);
}
CommandResult uploads_document(const AppState& state, const std::string& url) {
  return to_result(fetch_document(state, url));
}
CommandResult uploads_replace_existing(const AppState& state, const std::string& id) {
  return replace_existing(state, id);
}
CommandResult uploads_vendor(const AppState& state, const std::string& id) {
  return load_vendor(state, id);
}
CommandResult uploads_client(const AppState& state, const std::string& id) {
  return load_client(state, id);
}
// The term is neither trimmed nor tested for being blank before the search.
CommandResult uploads_vendors(const AppState& state, const std::string& term) {
  return search_vendors(state, term);
}
CommandResult uploads_set_client(const AppState& state, const std::string& id,
                                 const std::string& client_name,
                                 const std::optional<std::string>& client_gst) {
  return set_invoice_client(state, id, client_name, client_gst);
}
CommandResult uploads_pushed(const AppState& state) { return pushed_invoices(state); }
CommandResult uploads_line_meta_map(const AppState& state) { return line_meta_blocks(state); }
CommandResult uploads_vendor_ledgers(const AppState& state) { return vendor_ledgers(state); }

}  // namespace vq::app::commands
