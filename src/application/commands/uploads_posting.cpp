// Bodies of the posting commands: posting to Tally, party ledgers, deleting and reconciling.
#include "application/commands/uploads.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult uploads_push_to_tally(const AppState&, const std::string&, const std::string&,
                                    const std::string&, const std::optional<VoucherAmounts>&,
                                    const std::optional<std::vector<ports::ExpenseLeg>>&,
                                    const std::optional<std::vector<ports::InventoryLine>>&) {
  return std::unexpected(not_ready("uploads_push_to_tally"));
}
CommandResult uploads_create_vendor_ledger(const AppState&, const ports::PartyLedgerDraft&,
                                           const std::optional<std::string>&) {
  return std::unexpected(not_ready("uploads_create_vendor_ledger"));
}
CommandResult uploads_delete_posted(const AppState&, const std::string&, const std::string&) {
  return std::unexpected(not_ready("uploads_delete_posted"));
}
CommandResult uploads_reconcile_pushed(const AppState&, const std::string&, const std::string&) {
  return std::unexpected(not_ready("uploads_reconcile_pushed"));
}

}  // namespace vq::app::commands
