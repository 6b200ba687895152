#pragma once
// The ledgers of the bound Tally company that an invoice may be posted to, read live from Tally:
// recommended ledgers (expense and asset groups) first, then by name regardless of letter case.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/tally.hpp"
#include "support/record.hpp"

namespace vq::app {

struct LedgerOption {
  std::string name;
  std::string group;  // the primary group when Tally reports one, else the parent
  bool recommended = false;
  std::optional<std::string> gstin;  // absent when blank; left out of the JSON, never null

  static constexpr auto fields() {
    using support::field;
    using T = LedgerOption;
    return std::tuple{field("name", &T::name), field("group", &T::group),
                      field("recommended", &T::recommended), field("gstin", &T::gstin)};
  }
  friend bool operator==(const LedgerOption&, const LedgerOption&) = default;
};

// Whether a purchase is normally booked to ledgers of this group (trimmed, lower-cased, whole
// text).
bool is_recommended_group(std::string_view group);

// The options of the pulled ledgers: sorted (stable) with recommended ones first, then by the
// Unicode lower-cased name compared byte by byte; then a name equal to the one kept just before
// it, ignoring ASCII letter case, is dropped.
std::vector<LedgerOption> ledger_options(const std::vector<ports::TallyLedger>& ledgers);

// The JSON list, each `gstin` present only when set.
support::Json ledger_options_json(const std::vector<LedgerOption>& options);

// The gate, then every ledger of the bound company from Tally. Fails with the gate's error,
// "VQ-NOT-BOUND" when no company name is stored, or the mapped Tally error.
std::expected<std::vector<LedgerOption>, AppError> tally_ledgers(const AppState& state);

}  // namespace vq::app
