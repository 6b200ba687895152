/*
 * Reads the bound company's ledgers from Tally and shapes them into a ranked list of choices.
 * tally_ledgers passes the binding gate, pulls by the stored company name and hands the result to
 * ledger_options, which classifies, sorts and removes repeats. Turning the list into JSON is a
 * separate step for the caller.
 */
#include "application/tally_engine/ledgers.hpp"

#include <algorithm>
#include <array>

#include "application/tally_link/tally_link.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

// Entries must be lower case with no outer spaces, since the lookup key is. The size must match
// the list too: a missing entry would be an empty view, which a blank group would match.
constexpr std::array<std::string_view, 12> kRecommendedGroups = {
    "investments",         "fixed assets",           "stock-in-hand",
    "current assets",      "direct expenses",        "deposits (asset)",
    "purchase accounts",   "expenses (direct)",      "indirect expenses",
    "expenses (indirect)", "misc. expenses (asset)", "loans & advances (asset)",
};

}  // namespace

bool is_recommended_group(std::string_view group) {
  // " Fixed Assets " becomes "fixed assets" and matches; "Fixed Assets - Plant" does not, as no
  // part match is tried.
  const std::string key = support::unicode_lower(support::trim_white_space(group));
  return std::find(kRecommendedGroups.begin(), kRecommendedGroups.end(), key) !=
         kRecommendedGroups.end();
}

std::vector<LedgerOption> ledger_options(const std::vector<ports::TallyLedger>& ledgers) {
  // Carries the lower-cased name beside the option, so it is computed once per ledger and not at
  // each comparison.
  struct Keyed {
    LedgerOption option;
    std::string sort_name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(ledgers.size());
  for (const auto& ledger : ledgers) {
    LedgerOption o;
    o.name = ledger.name;
    o.group = ledger.primary_group ? *ledger.primary_group : ledger.parent;
    o.recommended = is_recommended_group(o.group);
    if (ledger.gstin && !support::is_blank(*ledger.gstin)) o.gstin = *ledger.gstin;
    keyed.push_back({std::move(o), support::unicode_lower(ledger.name)});
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp), which for
  // UTF-8 is code point order, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // When the flags differ, the recommended side goes first; names are compared only within the
    // same half.
    if (a.option.recommended != b.option.recommended) return a.option.recommended;
    return a.sort_name < b.sort_name;
  });
  std::vector<LedgerOption> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) {
    // Looks only at the last kept option. With "Rent", "RENT" and "Travel" all recommended, the
    // stable sort keeps the first two in pulled order, so "Rent" stays and "RENT" goes. A pair
    // split between the recommended and other halves is normally not adjacent, and then both stay.
    if (!out.empty() &&
        support::ascii_lower(out.back().name) == support::ascii_lower(k.option.name)) {
      continue;
    }
    out.push_back(std::move(k.option));
  }
  return out;
}

support::Json ledger_options_json(const std::vector<LedgerOption>& options) {
  support::Json list = support::Json::array();
  for (const auto& o : options) {
    support::Json item = support::Json::object();
    item["name"] = o.name;
    item["group"] = o.group;
    item["recommended"] = o.recommended;
    if (o.gstin) item["gstin"] = *o.gstin;
    list.push_back(std::move(item));
  }
  return list;
}

std::expected<std::vector<LedgerOption>, AppError> tally_ledgers(const AppState& state) {
  if (auto gate = tally_check_gate(state); !gate) return std::unexpected(gate.error());
  // The gate compares GUIDs only, so the name can still be missing here, and the pull needs it.
  auto company = read_setting(*state.vault, kKeyCompanyName);
  if (!company) return std::unexpected(not_bound_error());
  auto ledgers = state.tally->pull_masters_since(*company, std::nullopt);
  if (!ledgers) return std::unexpected(map_tally_error(ledgers.error()));
  return ledger_options(*ledgers);
}

}  // namespace vq::app
