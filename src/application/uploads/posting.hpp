#pragma once
// Posting a reviewed purchase or sales invoice into the company open in Tally as a voucher, and the
// search that confirms a posted voucher in Tally's day book.
//
// Money rules. Every figure is rounded to paise (halves away from zero) before it is used, and the
// round-off is the total less what the voucher prints (each leg, stock line and tax as rounded), so
// the voucher Tally receives balances to the paisa. A round-off larger than a rounding difference
// is refused instead of being booked silently: at most kRoundOffAllowancePaise plus the cess the
// invoice states (header cess, else the sum of its lines' cess), converted at the voucher's rate.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/cloud.hpp"
#include "ports/tally.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::app {

inline constexpr std::int64_t kRoundOffAllowancePaise = 100;

// The reviewed figures the page sends, in rupees; a post with one of them missing is refused.
struct VoucherAmounts {
  std::optional<double> taxable;
  std::optional<double> cgst;
  std::optional<double> sgst;
  std::optional<double> igst;
  std::optional<double> total;

  bool complete() const { return taxable && cgst && sgst && igst && total; }

  static constexpr auto fields() {
    using support::field;
    using T = VoucherAmounts;
    return std::tuple{field("taxable", &T::taxable), field("cgst", &T::cgst),
                      field("sgst", &T::sgst), field("igst", &T::igst), field("total", &T::total)};
  }
  friend bool operator==(const VoucherAmounts&, const VoucherAmounts&) = default;
};

struct PostRequest {
  std::string kind;
  std::string id;
  std::string expense_ledger;
  std::optional<VoucherAmounts> amounts;
  std::optional<std::vector<ports::ExpenseLeg>> legs;
  std::optional<std::vector<ports::InventoryLine>> inventory;
};

// ---- Reading the invoice (a field is read only from an object; missing reads as nothing)

// A string as it is, a number in its JSON text form, anything else "".
std::string invoice_text(const support::Json& invoice, std::string_view key);
// A number, or a string parsed as a decimal float (0 when it does not parse); anything else 0.
double invoice_number(const support::Json& invoice, std::string_view key);
// The "amount" of the tax head object `head` ("cgst", "sgst", "igst", "cess"), else 0.
double tax_head_amount(const support::Json& invoice, std::string_view head);
// Rounds to paise, halves away from zero.
double round_paise(double rupees);
// "issued_date" cut to ten bytes when longer (and the cut falls on a character boundary).
std::string invoice_date_text(const support::Json& invoice);
// "invoice_number" (sale) or "bill_number" (purchase) when not blank (returned untrimmed), else
// `fallback`.
std::string pick_voucher_number(const support::Json& invoice, ports::ReviewKind kind,
                                const std::string& fallback);
// "VQ-PI-" or "VQ-SI-" followed by the id as given.
std::string remote_id_for(ports::VoucherDirection direction, const std::string& id);

// The voucher's exchange rate: 1 for a rupee invoice; for a foreign one the stored
// "exchange_rate" when above 0, else none.
struct InvoiceCurrency {
  bool foreign = false;
  std::string code;  // trimmed, upper case; "INR" for a rupee invoice
  std::optional<double> rate;
};
InvoiceCurrency invoice_currency(const support::Json& invoice);

// The default voucher of an invoice, from its header figures.
ports::TallyVoucherDraft build_voucher_draft(ports::VoucherDirection direction,
                                             const std::string& company,
                                             const std::string& remote_id,
                                             const std::string& expense_ledger,
                                             const std::string& party,
                                             const std::optional<std::string>& party_gstin,
                                             const support::Json& invoice, const std::string& id);
// The reviewed figures replace the header ones (all must be present).
void apply_reviewed_amounts(ports::TallyVoucherDraft& draft, const VoucherAmounts& amounts);
// The classified legs and stock lines replace the single leg (nothing when both are absent).
void apply_legs_and_stock(ports::TallyVoucherDraft& draft,
                          const std::optional<std::vector<ports::ExpenseLeg>>& legs,
                          const std::optional<std::vector<ports::InventoryLine>>& inventory);
// Rounds every leg and stock line to paise and sets the round-off to the total less the printed
// legs, stock lines and taxes (a tax is printed only when above 0).
void settle_round_off(ports::TallyVoucherDraft& draft);
// The cess the invoice states, in rupees before conversion: the header's, else its lines' sum.
double stated_cess(const support::Json& invoice);
// "VQ-UPLOAD-ROUND-OFF" when |round-off| exceeds the allowance plus `cess_rupees`.
std::expected<void, AppError> check_round_off(const ports::TallyVoucherDraft& draft,
                                              double cess_rupees);

// ---- The day-book search

enum class VoucherSearch { Found, NotFound, Undecided };

// Searches the vouchers dated seven days either side of `date` for one that is not cancelled, of
// the direction's voucher type, whose trimmed number equals the trimmed `number` and, when `party`
// is given, whose party ledger equals it (trimmed, ASCII letter case ignored, as Tally compares
// names). A Tally failure, or a window the calendar cannot hold, is undecided.
VoucherSearch find_posted_voucher(ports::TallyGateway& tally, const std::string& company,
                                  const std::string& number, std::chrono::year_month_day date,
                                  ports::VoucherDirection direction,
                                  const std::optional<std::string>& party);

// ---- The command

std::expected<void, AppError> push_to_tally(const AppState& state, const PostRequest& request);

}  // namespace vq::app
