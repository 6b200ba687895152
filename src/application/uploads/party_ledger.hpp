#pragma once
// Creating a party ledger (a vendor or a client) straight in the company open in Tally. Tally is
// the source of truth for parties; the cloud record is linked later by the review's save.

#include <expected>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/tally.hpp"

namespace vq::app {

// `party` exactly "client" makes a client under "Sundry Debtors"; anything else a vendor under
// "Sundry Creditors", whatever group the draft names.
std::expected<void, AppError> create_party_ledger(const AppState& state,
                                                  ports::PartyLedgerDraft draft,
                                                  const std::optional<std::string>& party);

}  // namespace vq::app
