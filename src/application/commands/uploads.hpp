/*
 * Declares the uploads commands that `kUploadsRows` binds, in two families that share one header.
 * Posting an invoice to Tally, creating a party ledger, deleting a posted entry and reconciling
 * have their bodies in `uploads_posting.cpp`; the rest are in `uploads.cpp`. Each function takes
 * `AppState` first, then the page's arguments in the order in which the row lists their labels.
 * Optional parameters stay optional up to the workflow, so a value left out is not confused with
 * an empty one.
 */
#pragma once
// Bodies of the uploads, review and posting commands, and the records only they take.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/commands/result.hpp"
#include "application/state/app_state.hpp"
#include "application/uploads/posting.hpp"
#include "support/invocation.hpp"

namespace vq::app::commands {

// The reviewed amounts of an invoice to post (`VoucherAmounts`, each figure optional on reading:
// the post refuses amounts with one missing) come from the posting workflow.
using vq::app::VoucherAmounts;

// The create-party form's ledger as the page sends it: the group may be left out (the command
// sets it from the party anyway).
struct PartyLedgerArgs {
  // The one field that is not optional; `uploads_create_vendor_ledger` copies it to the draft
  // unchanged, even when it is empty.
  std::string name;
  // When absent, it becomes an empty string in the draft, unlike the optionals below, which are
  // copied as they are.
  std::optional<std::string> group;
  std::optional<std::string> gstin;
  std::optional<std::string> pan;
  std::optional<std::string> address;
  // Text from the form, unrelated to the `AppState` that the commands take.
  std::optional<std::string> state;
  std::optional<std::string> pincode;
  std::optional<std::string> country;
  std::optional<std::string> phone;
  std::optional<std::string> email;

  // Pairs each JSON key with its member, without needing an instance. A new member must be added
  // here and also copied in `uploads_create_vendor_ledger`, because that copy is written out field
  // by field and would leave it behind.
  static constexpr auto fields() {
    using support::field;
    using T = PartyLedgerArgs;
    // The quoted keys are the page's spelling, so renaming a member is harmless to the page but
    // renaming a key is not.
    return std::tuple{field("name", &T::name),       field("group", &T::group),
                      field("gstin", &T::gstin),     field("pan", &T::pan),
                      field("address", &T::address), field("state", &T::state),
                      field("pincode", &T::pincode), field("country", &T::country),
                      field("phone", &T::phone),     field("email", &T::email)};
  }
  // Compares every member, so an absent optional is not equal to one holding an empty string.
  friend bool operator==(const PartyLedgerArgs&, const PartyLedgerArgs&) = default;
};

CommandResult uploads_list(const AppState& state, const ports::UploadsQuery& query);
CommandResult uploads_company_usage(const AppState& state);
// `on_progress` carries {sent, total} messages back to the page; never null.
CommandResult uploads_upload_file(const AppState& state, const std::string& path,
                                  std::shared_ptr<support::Channel> on_progress);
CommandResult uploads_create(const AppState& state,
                             const std::vector<ports::VelqUploadItem>& items);
CommandResult uploads_retry(const AppState& state, const std::string& id,
                            const std::optional<std::string>& force_type);
CommandResult uploads_delete(const AppState& state, const std::string& id);
CommandResult uploads_bulk_destroy(const AppState& state, const std::vector<std::int64_t>& ids);
CommandResult uploads_invoice(const AppState& state, const std::string& kind,
                              const std::string& id);
// `body` stays raw JSON at this level; no record type checks its shape before `save_invoice` gets
// it.
CommandResult uploads_save_invoice(const AppState& state, const std::string& kind,
                                   const std::string& id, const support::Json& body);
CommandResult uploads_approve(const AppState& state, const std::string& kind, const std::string& id,
                              const std::string& status);
CommandResult uploads_document(const AppState& state, const std::string& url);
CommandResult uploads_vendor(const AppState& state, const std::string& id);
CommandResult uploads_client(const AppState& state, const std::string& id);
CommandResult uploads_vendors(const AppState& state, const std::string& term);
// `party` is separate from the draft and may be absent; it goes to the workflow beside the ledger.
CommandResult uploads_create_vendor_ledger(const AppState& state, const PartyLedgerArgs& draft,
                                           const std::optional<std::string>& party);
CommandResult uploads_set_client(const AppState& state, const std::string& id,
                                 const std::string& client_name,
                                 const std::optional<std::string>& client_gst);
// For `legs` and `inventory`, an absent list and an empty one are different values, and the
// difference is kept in the `PostRequest`.
CommandResult uploads_push_to_tally(
    const AppState& state, const std::string& kind, const std::string& id,
    const std::string& expense_ledger, const std::optional<VoucherAmounts>& amounts,
    const std::optional<std::vector<ports::ExpenseLeg>>& legs,
    const std::optional<std::vector<ports::InventoryLine>>& inventory);
// Identifies the entry by kind and id together, while `uploads_delete` needs only an id.
CommandResult uploads_delete_posted(const AppState& state, const std::string& kind,
                                    const std::string& id);
CommandResult uploads_replace_existing(const AppState& state, const std::string& id);
CommandResult uploads_pushed(const AppState& state);
CommandResult uploads_line_meta_map(const AppState& state);
CommandResult uploads_reconcile_pushed(const AppState& state, const std::string& kind,
                                       const std::string& id);
CommandResult uploads_vendor_ledgers(const AppState& state);

}  // namespace vq::app::commands
