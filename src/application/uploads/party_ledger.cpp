/*
 * Creates a vendor or client ledger in Tally once the name, the gate and the open company have
 * passed, in that order; nothing is imported before then. The draft arrives by value, so the
 * changes made to it stay local.
 */
#include "application/uploads/party_ledger.hpp"

#include "application/tally_link/tally_link.hpp"
#include "support/text.hpp"

namespace vq::app {

std::expected<void, AppError> create_party_ledger(const AppState& state,
                                                  ports::PartyLedgerDraft draft,
                                                  const std::optional<std::string>& party) {
  const bool client = party && *party == "client";
  const std::string word = client ? "client" : "vendor";
  draft.name = std::string(support::trim_white_space(draft.name));
  draft.group = client ? "Sundry Debtors" : "Sundry Creditors";
  if (draft.name.empty()) {
    return std::unexpected(
        AppError::invalid_input("VQ-UPLOAD-VENDOR-NAME", "Enter the " + word + "'s name."));
  }
  if (auto gate = tally_check_gate(state); !gate) return std::unexpected(std::move(gate.error()));
  auto open = state.tally->current_company();
  // A failed lookup and a lookup that finds no open company end in the same message. Past this
  // point both layers hold a value, which the name read below relies on.
  if (!open || !*open) {
    return std::unexpected(AppError::invalid_input(
        "VQ-UPLOAD-TALLY-GATE", "Open the company in Tally before creating a " + word + "."));
  }
  if (auto made = state.tally->import_party_ledger((*open)->name, draft); !made) {
    return std::unexpected(AppError::invalid_input(
        "VQ-UPLOAD-VENDOR-TALLY",
        "Tally rejected the " + word + " ledger: " + made.error().display()));
  }
  return {};
}

}  // namespace vq::app
