/*
 * Builds the compile-time table through which the uploads commands are bound, giving each a name,
 * a log level and one label per argument. The labels follow the function's parameters after
 * `state` by position, so reordering parameters means reordering labels. Their wrapper decides how
 * an argument is treated in the log: `logged` is used for plain text, `logged_json` for structured
 * values such as the query, the ids or the voucher legs, and `never_logged` for what must stay
 * out. Lookups and reconciling are at Debug; uploading, saving, approving, posting and deleting
 * are at Info.
 */
#pragma once
// The uploads, review and posting commands. An invoice body, a ledger draft, a document URL (it may
// carry a presigned query) and the progress channel are never logged.

#include <array>

#include "application/commands/binder.hpp"
#include "application/commands/uploads.hpp"

namespace vq::app::commands {

// One target for the whole group, separate from `kTallyTarget`, so posting to Tally is reported
// under uploads even though it talks to Tally. A new row should use this constant rather than
// repeat the text. It must stay `constexpr`, because the table below is itself a constant and uses
// it in every row.
inline constexpr std::string_view kUploadsTarget = "vq_application::commands::uploads";

// clang-format off
inline constexpr std::array kUploadsRows{
    row<&uploads_list>("uploads_list", Level::Debug, kUploadsTarget, {logged_json("query")}),
    row<&uploads_company_usage>("uploads_company_usage", Level::Debug, kUploadsTarget),
    row<&uploads_upload_file>("uploads_upload_file", Level::Info, kUploadsTarget,
                              {logged("path"), never_logged("onProgress")}),
    row<&uploads_create>("uploads_create", Level::Info, kUploadsTarget, {logged_json("items")}),
    row<&uploads_retry>("uploads_retry", Level::Info, kUploadsTarget,
                        {logged("id"), logged("forceType")}),
    row<&uploads_delete>("uploads_delete", Level::Info, kUploadsTarget, {logged("id")}),
    row<&uploads_bulk_destroy>("uploads_bulk_destroy", Level::Info, kUploadsTarget,
                               {logged_json("ids")}),
    row<&uploads_invoice>("uploads_invoice", Level::Debug, kUploadsTarget,
                          {logged("kind"), logged("id")}),
    row<&uploads_save_invoice>("uploads_save_invoice", Level::Info, kUploadsTarget,
                               {logged("kind"), logged("id"), never_logged("body")}),
    row<&uploads_approve>("uploads_approve", Level::Info, kUploadsTarget,
                          {logged("kind"), logged("id"), logged("status")}),
    row<&uploads_document>("uploads_document", Level::Debug, kUploadsTarget,
                           {never_logged("url")}),
    row<&uploads_vendor>("uploads_vendor", Level::Debug, kUploadsTarget, {logged("id")}),
    row<&uploads_client>("uploads_client", Level::Debug, kUploadsTarget, {logged("id")}),
    row<&uploads_vendors>("uploads_vendors", Level::Debug, kUploadsTarget, {logged("term")}),
    row<&uploads_create_vendor_ledger>("uploads_create_vendor_ledger", Level::Info, kUploadsTarget,
                                       {never_logged("draft"), logged("party")}),
    row<&uploads_set_client>("uploads_set_client", Level::Info, kUploadsTarget,
                             {logged("id"), logged("clientName"), logged("clientGst")}),
    row<&uploads_push_to_tally>("uploads_push_to_tally", Level::Info, kUploadsTarget,
                                {logged("kind"), logged("id"), logged("expenseLedger"),
                                 logged_json("amounts"), logged_json("legs"),
                                 logged_json("inventory")}),
    row<&uploads_delete_posted>("uploads_delete_posted", Level::Info, kUploadsTarget,
                                {logged("kind"), logged("id")}),
    row<&uploads_replace_existing>("uploads_replace_existing", Level::Info, kUploadsTarget,
                                   {logged("id")}),
    row<&uploads_pushed>("uploads_pushed", Level::Debug, kUploadsTarget),
    row<&uploads_line_meta_map>("uploads_line_meta_map", Level::Debug, kUploadsTarget),
    row<&uploads_reconcile_pushed>("uploads_reconcile_pushed", Level::Debug, kUploadsTarget,
                                   {logged("kind"), logged("id")}),
    row<&uploads_vendor_ledgers>("uploads_vendor_ledgers", Level::Debug, kUploadsTarget),
};
// clang-format on

}  // namespace vq::app::commands
