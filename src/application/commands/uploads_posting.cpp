// Bodies of the posting commands: posting to Tally, party ledgers, deleting and reconciling.
#include "application/commands/uploads.hpp"
#include "application/uploads/party_ledger.hpp"
#include "application/uploads/posted.hpp"
#include "application/uploads/posting.hpp"

namespace vq::app::commands {

CommandResult uploads_push_to_tally(
    const AppState& state, const std::string& kind, const std::string& id,
    const std::string& expense_ledger, const std::optional<VoucherAmounts>& amounts,
    const std::optional<std::vector<ports::ExpenseLeg>>& legs,
    const std::optional<std::vector<ports::InventoryLine>>& inventory) {
  // The order must match the members of `PostRequest`. The first three values are all strings, so
  // swapping two of them may well compile and send, for example, the id as the kind.
  const PostRequest request{kind, id, expense_ledger, amounts, legs, inventory};
  auto posted = push_to_tally(state, request);
  // Only the error is used from the result; whatever a successful post returns is not sent to the
  // page, which gets null.
  if (!posted) return std::unexpected(std::move(posted.error()));
  return null_result();
}
CommandResult uploads_create_vendor_ledger(const AppState& state, const PartyLedgerArgs& draft,
                                           const std::optional<std::string>& party) {
  // Translates the page's form record into the draft type of the ports layer, so the workflow does
  // not depend on the shape of the page's JSON.
  ports::PartyLedgerDraft ledger;
  ledger.name = draft.name;
  // A missing group and an empty one become the same value here, while the fields below keep that
  // difference.
  ledger.group = draft.group.value_or("");
  ledger.gstin = draft.gstin;
  ledger.pan = draft.pan;
  ledger.address = draft.address;
  ledger.state = draft.state;
  ledger.pincode = draft.pincode;
  ledger.country = draft.country;
  ledger.phone = draft.phone;
  ledger.email = draft.email;
  // The draft is moved away, so `ledger` must not be read after this call; `party` is only passed
  // along.
  auto made = create_party_ledger(state, std::move(ledger), party);
  if (!made) return std::unexpected(std::move(made.error()));
  return null_result();
}
CommandResult uploads_delete_posted(const AppState& state, const std::string& kind,
                                    const std::string& id) {
  auto deleted = delete_posted(state, kind, id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return null_result();
}
CommandResult uploads_reconcile_pushed(const AppState& state, const std::string& kind,
                                       const std::string& id) {
  // The outcome is passed to the page through `to_result`, unlike the other commands here, which
  // answer null on success.
  return to_result(reconcile_pushed(state, kind, id));
}

}  // namespace vq::app::commands
