// Bodies of the uploads commands: list, usage and maintenance, uploading, review, party lookups and
// the local memories.
#include "application/commands/uploads.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult uploads_list(const AppState&, const ports::UploadsQuery&) {
  return std::unexpected(not_ready("uploads_list"));
}
CommandResult uploads_company_usage(const AppState&) {
  return std::unexpected(not_ready("uploads_company_usage"));
}
CommandResult uploads_upload_file(const AppState&, const std::string&,
                                  std::shared_ptr<support::Channel>) {
  return std::unexpected(not_ready("uploads_upload_file"));
}
CommandResult uploads_create(const AppState&, const std::vector<ports::VelqUploadItem>&) {
  return std::unexpected(not_ready("uploads_create"));
}
CommandResult uploads_retry(const AppState&, const std::string&,
                            const std::optional<std::string>&) {
  return std::unexpected(not_ready("uploads_retry"));
}
CommandResult uploads_delete(const AppState&, const std::string&) {
  return std::unexpected(not_ready("uploads_delete"));
}
CommandResult uploads_bulk_destroy(const AppState&, const std::vector<std::int64_t>&) {
  return std::unexpected(not_ready("uploads_bulk_destroy"));
}
CommandResult uploads_invoice(const AppState&, const std::string&, const std::string&) {
  return std::unexpected(not_ready("uploads_invoice"));
}
CommandResult uploads_save_invoice(const AppState&, const std::string&, const std::string&,
                                   const support::Json&) {
  return std::unexpected(not_ready("uploads_save_invoice"));
}
CommandResult uploads_approve(const AppState&, const std::string&, const std::string&,
                              const std::string&) {
  return std::unexpected(not_ready("uploads_approve"));
}
CommandResult uploads_document(const AppState&, const std::string&) {
  return std::unexpected(not_ready("uploads_document"));
}
CommandResult uploads_replace_existing(const AppState&, const std::string&) {
  return std::unexpected(not_ready("uploads_replace_existing"));
}
CommandResult uploads_vendor(const AppState&, const std::string&) {
  return std::unexpected(not_ready("uploads_vendor"));
}
CommandResult uploads_client(const AppState&, const std::string&) {
  return std::unexpected(not_ready("uploads_client"));
}
CommandResult uploads_vendors(const AppState&, const std::string&) {
  return std::unexpected(not_ready("uploads_vendors"));
}
CommandResult uploads_set_client(const AppState&, const std::string&, const std::string&,
                                 const std::optional<std::string>&) {
  return std::unexpected(not_ready("uploads_set_client"));
}
CommandResult uploads_pushed(const AppState&) {
  return std::unexpected(not_ready("uploads_pushed"));
}
CommandResult uploads_line_meta_map(const AppState&) {
  return std::unexpected(not_ready("uploads_line_meta_map"));
}
CommandResult uploads_vendor_ledgers(const AppState&) {
  return std::unexpected(not_ready("uploads_vendor_ledgers"));
}

}  // namespace vq::app::commands
