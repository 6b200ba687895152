/*
 * Turns a reviewed cloud invoice into a Tally voucher and books it. push_to_tally reads the
 * invoice, resolves the party, builds a draft in rupees, lays the reviewer's amounts, legs and
 * stock over it in that order, and then validates and balances it. Its refusals come before the
 * import, apart from Tally's own rejection, and the memories are written only after a successful
 * import. The draft is edited in place by these steps, so their order matters. The day-book search
 * closes the post by recording whether this voucher can be seen, which later deletes and
 * reconciles depend on.
 */
#include "application/uploads/posting.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "application/tally_link/tally_link.hpp"
#include "application/uploads/context.hpp"
#include "application/uploads/memories.hpp"
#include "application/uploads/posted_record.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace vq::app {

namespace {

using ports::ReviewKind;
using ports::VoucherDirection;
using support::Json;

// Smallest quantity, in either sign, that counts as one; anything nearer to zero is treated as no
// quantity.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Null means the key is absent or the value is not an object. A key holding JSON null still gives
// a pointer, so callers must test the type.
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Anything that is not wholly a number counts as 0: " 1200.50 " gives 1200.5, but "1,200" and "12
// kg" give 0. Text such as "inf" or "nan" does parse, so a result can be non-finite, and
// all_bookable has to catch that later.
double number_of(const Json* v) {
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const std::string s(support::trim_white_space(v->get<std::string>()));
    double out = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
    return out;
  }
  return 0;
}

// Rounds instead of truncating because a product can fall just short: 19.99 * 100 is slightly
// below 1999 as a double, and a plain cast would give 1998. The figure must be within the bookable
// range, or the conversion to an integer has no defined value.
std::int64_t paise(double rupees) { return std::llround(round_paise(rupees) * 100.0); }

std::string trimmed(std::string_view s) { return std::string(support::trim_white_space(s)); }

AppError refuse(std::string_view code, std::string detail) {
  return AppError::invalid_input(code, std::move(detail));
}

// The balance is settled in whole paise; beyond 2^53 paise a double no longer holds every paisa
// (and the sum of the paise could leave a 64-bit integer), so such a figure cannot be balanced.
constexpr double kMaxBookableRupees = 9007199254740992.0 / 100.0;

// The finite test rejects NaN and infinity; the bound itself is excluded and the sign does not
// matter.
bool bookable(double rupees) {
  return std::isfinite(rupees) && std::fabs(rupees) < kMaxBookableRupees;
}

// Each figure, and all the voucher's entries together, so that their sum in paise is exact too.
bool all_bookable(const ports::TallyVoucherDraft& d) {
  // Absolute values are added so that a large debit and a large credit cannot cancel out and hide
  // an oversized sum. The header figures are added on top of the lines, which makes the test
  // stricter than the balance alone needs.
  double entries = 0;
  for (const auto& leg : d.lines) {
    if (!bookable(leg.amount)) return false;
    entries += std::fabs(leg.amount);
  }
  for (const auto& line : d.inventory) {
    if (!bookable(line.amount) || !std::isfinite(line.qty)) return false;
    entries += std::fabs(line.amount);
  }
  for (double v : {d.taxable, d.cgst, d.sgst, d.igst, d.round_off, d.total}) {
    if (!bookable(v)) return false;
    entries += std::fabs(v);
  }
  return bookable(entries);
}

// The hint about stock is given only when the draft has stock lines and Tally's text holds one of
// the words, compared in lower case. Tally's own message is kept in either case.
std::string push_failure_detail(const ports::TallyVoucherDraft& draft,
                                const ports::TallyError& error) {
  const std::string text = error.display();
  if (!draft.inventory.empty()) {
    const std::string lower = support::unicode_lower(text);
    for (const char* word : {"inventory", "stock", "godown", "unit"}) {
      if (lower.find(word) != std::string::npos) {
        return "Tally rejected the stock items \u2014 this usually means the company isn't set to "
               "maintain inventory (enable it in Tally: F11 \u203a Inventory Features), or "
               "reclassify those lines as Expense/Asset. Details: " +
               text;
      }
    }
  }
  return "Tally rejected the voucher: " + text;
}

struct Party {
  std::string name;
  std::optional<std::string> gstin;
};

// The Tally ledger the invoice was saved with from Tally's list ("vendor_name" / "client_name"),
// else the cloud's party record: the party master sent with the voucher must be the ledger the
// user picked, or Tally gets a second ledger under the cloud's spelling. The GSTIN comes from the
// record unless the invoice carries the picked party's own.
Party resolve_party(const AppState& state, const UploadSession& session, ReviewKind kind,
                    const Json& invoice) {
  const bool sale = kind == ReviewKind::Sales;
  Party party;
  const std::string party_id = invoice_text(invoice, sale ? "client_id" : "vendor_id");
  // A failed party lookup is not an error: the name saved on the invoice may still fill the gap,
  // and push_to_tally refuses the post if the name ends up empty.
  if (!party_id.empty()) {
    auto record = sale ? state.uploads->client(session.token, session.company_id, party_id)
                       : state.uploads->vendor(session.token, session.company_id, party_id);
    if (record) {
      party.name = invoice_text(*record, sale ? "client_name" : "name");
      const std::string gst = invoice_text(*record, "gst_number");
      if (!gst.empty()) party.gstin = gst;
    }
  }
  const std::string saved_name =
      trimmed(invoice_text(invoice, sale ? "client_name" : "vendor_name"));
  const std::string saved_gst = trimmed(invoice_text(invoice, sale ? "client_gst" : "vendor_gst"));
  // The invoice's GSTIN is considered only together with its saved name, so a number without a
  // name never replaces the record's.
  if (!saved_name.empty()) {
    party.name = saved_name;
    if (!saved_gst.empty()) party.gstin = saved_gst;
  }
  party.name = trimmed(party.name);
  return party;
}

}  // namespace

// ---- Reading the invoice

std::string invoice_text(const Json& invoice, std::string_view key) {
  // Numbers become their JSON text, so an id of 42 reads as "42"; a missing key, null, boolean,
  // array or object reads as empty.
  const Json* v = member(invoice, key);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  return {};
}

double invoice_number(const Json& invoice, std::string_view key) {
  return number_of(member(invoice, key));
}

// A tax head is an object with an "amount": {"cgst": {"amount": "90"}} gives 90, whereas a bare
// {"cgst": 90} gives 0.
double tax_head_amount(const Json& invoice, std::string_view head) {
  const Json* h = member(invoice, head);
  if (!h || !h->is_object()) return 0;
  return number_of(member(*h, "amount"));
}

// Halves go away from zero, so 0.125 becomes 0.13 and -0.125 becomes -0.13. The result is the
// nearest double to the paisa figure, which is why balances are settled in integers.
double round_paise(double rupees) { return std::round(rupees * 100.0) / 100.0; }

// A timestamp such as "2024-03-05T10:30:00" is cut to "2024-03-05". Nothing is validated here;
// push_to_tally parses the text and refuses what is not a date.
std::string invoice_date_text(const Json& invoice) {
  std::string date = invoice_text(invoice, "issued_date");
  // Cut only where a character starts (not inside a multi-byte sequence).
  if (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xC0) != 0x80) date.resize(10);
  return date;
}

std::string pick_voucher_number(const Json& invoice, ReviewKind kind, const std::string& fallback) {
  std::string number =
      invoice_text(invoice, kind == ReviewKind::Sales ? "invoice_number" : "bill_number");
  if (support::is_blank(number)) return fallback;
  return number;
}

// The prefix keeps a purchase and a sale with the same id apart: id "42" gives "VQ-PI-42" or
// "VQ-SI-42".
std::string remote_id_for(VoucherDirection direction, const std::string& id) {
  return (direction == VoucherDirection::Purchase ? "VQ-PI-" : "VQ-SI-") + id;
}

// An empty code means rupees at rate 1. A foreign currency without a positive, finite rate leaves
// the rate unset, which push_to_tally must test before dereferencing it.
InvoiceCurrency invoice_currency(const Json& invoice) {
  InvoiceCurrency out;
  const std::string code = support::ascii_lower(trimmed(invoice_text(invoice, "currency")));
  if (code.empty() || code == "inr") {
    out.code = "INR";
    out.rate = 1.0;
    return out;
  }
  out.foreign = true;
  // Only ASCII letters are raised, 32 being the distance between the two cases; other bytes pass
  // through unchanged.
  for (char c : code) out.code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  const double rate = invoice_number(invoice, "exchange_rate");
  if (rate > 0 && std::isfinite(rate)) out.rate = rate;
  return out;
}

ports::TallyVoucherDraft build_voucher_draft(VoucherDirection direction, const std::string& company,
                                             const std::string& remote_id,
                                             const std::string& expense_ledger,
                                             const std::string& party,
                                             const std::optional<std::string>& party_gstin,
                                             const Json& invoice, const std::string& id) {
  const bool sale = direction == VoucherDirection::Sales;
  const InvoiceCurrency currency = invoice_currency(invoice);
  // A missing foreign rate is stood in for by 1 so that a draft can be built at all; such a draft
  // must not be imported, and push_to_tally refuses it before that.
  const double rate = currency.rate.value_or(1.0);

  ports::TallyVoucherDraft d;
  d.company = company;
  d.remote_id = remote_id;
  d.direction = direction;
  d.party_ledger = party;
  // Each figure is converted and rounded separately, so their sum may differ from the converted
  // total by a few paise; the round-off takes up that difference.
  d.cgst = round_paise(tax_head_amount(invoice, "cgst") * rate);
  d.sgst = round_paise(tax_head_amount(invoice, "sgst") * rate);
  d.igst = round_paise(tax_head_amount(invoice, "igst") * rate);
  double taxable =
      round_paise(invoice_number(invoice, sale ? "invoice_amount" : "sub_total") * rate);
  const double stated_total = round_paise(invoice_number(invoice, "total_amount") * rate);
  // Written as a negation so that NaN also counts as missing. The taxable value is then worked
  // back from the total: 1180 less 90 CGST and 90 SGST gives 1000. If nothing positive is left,
  // the value stays as read.
  if (!(taxable > 0)) {
    const double t = stated_total - d.cgst - d.sgst - d.igst;
    if (t > 0) taxable = round_paise(t);
  }
  d.taxable = taxable;
  const double computed = round_paise(d.cgst + taxable + d.sgst + d.igst);
  // A stated total wins over the computed one. With taxable 1000.40 and two taxes of 90.04, the
  // computed sum is 1180.48; a stated 1180 then gives a round-off of -0.48.
  d.total = stated_total > 0 ? stated_total : computed;
  d.round_off = round_paise(d.total - computed);
  d.date = invoice_date_text(invoice);
  d.voucher_number =
      pick_voucher_number(invoice, sale ? ReviewKind::Sales : ReviewKind::Purchase, id);
  // The whole taxable value starts as one leg on the chosen ledger. apply_reviewed_amounts counts
  // on that single leg, and apply_legs_and_stock may replace it.
  d.lines.push_back(ports::ExpenseLeg{trimmed(expense_ledger),
                                      sale ? "Sales Accounts" : "Purchase Accounts", taxable,
                                      std::nullopt});
  if (party_gstin && !support::is_blank(*party_gstin)) d.party_gstin = *party_gstin;
  const std::string place = invoice_text(invoice, "place_of_supply");
  if (!place.empty()) d.place_of_supply = place;

  std::string narration = "Imported from VelqUploads (" + d.voucher_number + ")";
  // Keeps the original figure beside the booked one: 100 at 83.5 adds " | USD 100.00 @ 83.5000 =
  // INR 8350.00" for a dollar invoice.
  if (currency.foreign) {
    narration += fmt::format(" | {} {:.2f} @ {:.4f} = INR {:.2f}", currency.code,
                             invoice_number(invoice, "total_amount"), rate, d.total);
  }
  // Only a JSON true counts; the text "true" or the number 1 adds nothing.
  if (const Json* rcm = member(invoice, "rcm_applicable");
      rcm && rcm->is_boolean() && rcm->get<bool>()) {
    narration += " | Reverse charge";
  }
  d.narration = std::move(narration);
  return d;
}

// The reviewer's figures are taken as rupees, with no exchange rate applied. A missing one would
// be read as 0, so the caller has to check complete() first.
void apply_reviewed_amounts(ports::TallyVoucherDraft& d, const VoucherAmounts& given) {
  const double taxable = given.taxable.value_or(0), cgst = given.cgst.value_or(0),
               sgst = given.sgst.value_or(0), igst = given.igst.value_or(0),
               total = given.total.value_or(0);
  d.taxable = round_paise(taxable);
  d.cgst = round_paise(cgst);
  d.sgst = round_paise(sgst);
  d.igst = round_paise(igst);
  // A total of zero or less is replaced by the sum of the parts.
  d.total = total > 0 ? round_paise(total) : round_paise(taxable + cgst + sgst + igst);
  d.round_off = round_paise(d.total - (d.taxable + d.cgst + d.sgst + d.igst));
  // The lone leg has to follow the new taxable value, or the entries would no longer add up to it.
  // With several legs there is no telling which one to change.
  if (d.lines.size() == 1) d.lines.front().amount = d.taxable;
}

void apply_legs_and_stock(ports::TallyVoucherDraft& d,
                          const std::optional<std::vector<ports::ExpenseLeg>>& legs,
                          const std::optional<std::vector<ports::InventoryLine>>& inventory) {
  // With neither list given the draft stays as it is; with either one given, the other counts as
  // empty.
  if (!legs && !inventory) return;
  d.inventory = inventory.value_or(std::vector<ports::InventoryLine>{});
  const std::vector<ports::ExpenseLeg> given = legs.value_or(std::vector<ports::ExpenseLeg>{});
  if (!given.empty()) {
    d.lines = given;
  } else if (!d.inventory.empty()) {
    // Stock without legs drops the default leg, because keeping it would book the taxable value
    // twice: once as a leg and once as goods. If both lists are empty the default leg stays.
    d.lines.clear();
  }
  // What is printed is what is summed: each leg and stock line at its paise.
  for (auto& leg : d.lines) leg.amount = round_paise(leg.amount);
  for (auto& line : d.inventory) line.amount = round_paise(line.amount);
  double s = 0;
  for (const auto& leg : d.lines) s += leg.amount;
  for (const auto& line : d.inventory) s += line.amount;
  s = round_paise(s);
  // The taxable value now follows the lines: a leg of 600 and stock of 400 make it 1000, and with
  // 180 of tax and a total of 1180 the round-off is 0. A sum that is not positive leaves both
  // figures alone.
  if (s > 0) {
    d.taxable = s;
    d.round_off = round_paise(d.total - (s + d.cgst + d.sgst + d.igst));
  }
}

// Sets the final round-off in whole paise, replacing earlier estimates made in doubles. Three legs
// of 333.33 are 99999 paise and taxes of 90 and 90 add 18000; against a total of 118000 the
// round-off is 0.01. The amounts must have passed all_bookable first.
void settle_round_off(ports::TallyVoucherDraft& d) {
  std::int64_t printed = 0;
  for (auto& leg : d.lines) {
    leg.amount = round_paise(leg.amount);
    printed += paise(leg.amount);
  }
  for (auto& line : d.inventory) {
    line.amount = round_paise(line.amount);
    printed += paise(line.amount);
  }
  for (double tax : {d.cgst, d.sgst, d.igst}) {
    // A tax that is zero or negative is left out of the sum, so any negative amount ends up in the
    // round-off instead.
    if (tax > 0) printed += paise(tax);
  }
  d.total = round_paise(d.total);
  d.round_off = static_cast<double>(paise(d.total) - printed) / 100.0;
}

// The header's cess wins when positive and the lines are added up only without it, so that a cess
// stated in both places is not counted twice. The result is in the invoice's currency.
double stated_cess(const Json& invoice) {
  const double header = tax_head_amount(invoice, "cess");
  if (header > 0) return header;
  double lines = 0;
  if (const Json* items = member(invoice, "line_items"); items && items->is_array()) {
    for (const Json& item : *items) lines += tax_head_amount(item, "cess");
  }
  return lines > 0 ? lines : 0;
}

// The draft gets no cess entry of its own, so a cess within the total shows up in the round-off.
// The allowance is widened by that amount, for example by 1250 paise for a cess of 12.50, and
// holds equally in both directions.
std::expected<void, AppError> check_round_off(const ports::TallyVoucherDraft& d,
                                              double cess_rupees) {
  const std::int64_t allowed = kRoundOffAllowancePaise + paise(cess_rupees);
  const std::int64_t off = paise(d.round_off);
  if (off <= allowed && -off <= allowed) return {};
  return std::unexpected(refuse(
      "VQ-UPLOAD-ROUND-OFF",
      fmt::format("The invoice total differs from its lines and taxes by \u20b9{:.2f}, more than a "
                  "rounding difference (at most \u20b9{:.2f} here). Check the line amounts and the "
                  "GST in the review, save, and post again.",
                  std::fabs(d.round_off), static_cast<double>(allowed) / 100.0)));
}

// ---- The day-book search

VoucherSearch find_posted_voucher(ports::TallyGateway& tally, const std::string& company,
                                  const std::string& number, std::chrono::year_month_day date,
                                  VoucherDirection direction,
                                  const std::optional<std::string>& party) {
  using std::chrono::days;
  using std::chrono::sys_days;
  using std::chrono::year_month_day;
  // An unusable date gives Undecided, not NotFound, because callers may take NotFound as proof
  // that the voucher is gone.
  if (!date.ok() || date.year() < std::chrono::year(2) || date.year() > std::chrono::year(9998)) {
    return VoucherSearch::Undecided;
  }
  // Both ends lie a week away, so a voucher booked on a slightly different date is still seen:
  // 2024-03-05 searches 2024-02-27 to 2024-03-12.
  const year_month_day from{sys_days(date) - days(7)};
  const year_month_day to{sys_days(date) + days(7)};
  auto vouchers = tally.pull_vouchers_between(company, from, to);
  // A failed pull says nothing about the voucher, so it must not read as absent.
  if (!vouchers) return VoucherSearch::Undecided;
  const std::string_view want = support::trim_white_space(number);
  const char* type = ports::direction_name(direction);
  // A missing or blank party turns the party test off. Otherwise names match regardless of outer
  // white space and ASCII case.
  const std::optional<std::string> party_name =
      party && !support::is_blank(*party)
          ? std::optional<std::string>(support::ascii_lower(support::trim_white_space(*party)))
          : std::nullopt;
  for (const auto& v : *vouchers) {
    // A cancelled voucher does not count as present, so an invoice whose only match is cancelled
    // comes out as NotFound.
    if (v.is_cancelled || v.number.empty()) continue;
    if (support::trim_white_space(v.number) != want) continue;
    if (v.voucher_type != type) continue;
    if (party_name && support::ascii_lower(support::trim_white_space(v.party)) != *party_name)
      continue;
    return VoucherSearch::Found;
  }
  return VoucherSearch::NotFound;
}

// ---- The command

std::expected<void, AppError> push_to_tally(const AppState& state, const PostRequest& r) {
  auto kind = parse_review_kind(r.kind);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ReviewKind::Bank) {
    return std::unexpected(
        refuse("VQ-UPLOAD-TALLY-KIND", "Only purchase and sales invoices can be pushed to Tally."));
  }
  const VoucherDirection direction =
      *kind == ReviewKind::Sales ? VoucherDirection::Sales : VoucherDirection::Purchase;
  // Trimmed once here, so that the draft and both ledger memories get the same name.
  const std::string ledger = trimmed(r.expense_ledger);
  if (ledger.empty()) {
    return std::unexpected(
        refuse("VQ-UPLOAD-NO-EXPENSE", "Choose a Tally ledger to post this invoice to."));
  }
  if (auto gate = tally_check_gate(state); !gate) return std::unexpected(std::move(gate.error()));
  auto open = state.tally->current_company();
  // Covers both a failed call and a successful one that reports no open company; the name read
  // next needs both levels to be set.
  if (!open || !*open) {
    return std::unexpected(
        refuse("VQ-UPLOAD-TALLY-GATE", "Open the company in Tally before pushing."));
  }
  const std::string company = (*open)->name;
  auto session = upload_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  auto invoice = state.uploads->get_document(session->token, session->company_id, *kind, r.id);
  if (!invoice) return std::unexpected(map_uploads_error(std::move(invoice.error())));
  // Refused before anything is built, as posting the re-upload would book the same bill a second
  // time.
  if (invoice_number(*invoice, "duplicate_bill_id") > 0) {
    return std::unexpected(
        refuse("VQ-UPLOAD-DUPLICATE",
               "This bill is already in your books. Use \"Replace existing\" to update it, or "
               "discard this re-upload."));
  }
  const Party party = resolve_party(state, *session, *kind, *invoice);
  if (party.name.empty()) {
    return std::unexpected(
        refuse("VQ-UPLOAD-NO-VENDOR",
               "This invoice has no party (vendor or client) to use as the Tally party ledger."));
  }

  // A voucher already made for this invoice, under whichever name the invoice then had, is
  // addressed again by its own remote identifier.
  const std::vector<std::string> aliases = invoice_aliases(r.id, &*invoice);
  const auto earlier = find_posted_record(*state.vault, session->company_id,
                                          ports::direction_name(direction), aliases);
  // An invoice first posted as "inv-7" keeps "VQ-PI-inv-7" even when it is now called by "42"; a
  // fresh "VQ-PI-42" would name another voucher.
  const std::string remote_id = earlier ? earlier->remote_id : remote_id_for(direction, r.id);

  ports::TallyVoucherDraft draft = build_voucher_draft(direction, company, remote_id, ledger,
                                                       party.name, party.gstin, *invoice, r.id);
  // The amounts go in before the legs and stock, since apply_legs_and_stock works out its
  // round-off from the total and taxes set here.
  if (r.amounts) {
    if (!r.amounts->complete()) {
      return std::unexpected(refuse("VQ-UPLOAD-AMOUNT",
                                    "The reviewed amounts are incomplete: taxable, CGST, SGST, "
                                    "IGST and total are all needed."));
    }
    apply_reviewed_amounts(draft, *r.amounts);
  }
  apply_legs_and_stock(draft, r.legs, r.inventory);

  // Checked after the overlay, because the reviewer's legs may have replaced the default one,
  // whose ledger is known to be filled.
  for (const auto& leg : draft.lines) {
    if (support::is_blank(leg.ledger)) {
      return std::unexpected(
          refuse("VQ-UPLOAD-LEG-LEDGER",
                 "A line has no ledger to post to \u2014 set a ledger for each line."));
    }
  }
  for (const auto& line : draft.inventory) {
    if (support::is_blank(line.stock_item) || support::is_blank(line.ledger)) {
      return std::unexpected(refuse("VQ-UPLOAD-STOCK-FIELDS",
                                    "A stock line is missing its item name or purchase ledger."));
    }
    // The negated comparison also refuses NaN, which would pass a plain "less than" test. Negative
    // quantities are let through.
    if (!(std::fabs(line.qty) >= kEpsilon)) {
      return std::unexpected(refuse("VQ-UPLOAD-STOCK-QTY",
                                    "Stock item \"" + line.stock_item + "\" needs a quantity."));
    }
  }

  // The parsed date is kept for the day-book search after the import, while the draft carries the
  // text.
  const auto date = support::parse_date(draft.date);
  if (!date) {
    return std::unexpected(refuse(
        "VQ-UPLOAD-DATE",
        "The invoice date \"" + draft.date +
            "\" is not a calendar date written YYYY-MM-DD. Correct the date in the review, save, "
            "and post again."));
  }
  const InvoiceCurrency currency = invoice_currency(*invoice);
  // This has to come before the cess conversion below, which dereferences the rate.
  if (currency.foreign && !currency.rate) {
    return std::unexpected(refuse("VQ-UPLOAD-FX-RATE",
                                  "This invoice is in " + currency.code +
                                      " and has no exchange rate to rupees. Enter the rate in the "
                                      "review, save, and post again."));
  }
  // Runs before settling because paise conversion needs finite figures in range, and again after
  // it because settling rewrites the total and the round-off.
  if (!all_bookable(draft)) {
    return std::unexpected(
        refuse("VQ-UPLOAD-AMOUNT", "An amount of this invoice is not a number Tally can book."));
  }
  settle_round_off(draft);
  if (!all_bookable(draft)) {
    return std::unexpected(
        refuse("VQ-UPLOAD-AMOUNT", "An amount of this invoice is not a number Tally can book."));
  }
  // The cess is brought to rupees at the invoice's rate, to match the draft's figures.
  if (auto ok = check_round_off(draft, stated_cess(*invoice) * *currency.rate); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // A rejected import returns before any memory is written, so the invoice is not shown as posted.
  if (auto imported = state.tally->import_voucher(draft); !imported) {
    return std::unexpected(
        refuse("VQ-UPLOAD-TALLY-PUSH", push_failure_detail(draft, imported.error())));
  }

  ports::SecretVault& vault = *state.vault;
  remember_pushed_ledger(vault, session->company_id, r.id, ledger);
  // Keyed by GSTIN, so a party without one leaves no ledger suggestion behind.
  if (party.gstin) remember_vendor_ledger(vault, session->company_id, *party.gstin, ledger);
  // Looks for the voucher just booked by the same number, date and party. Not seeing it does not
  // fail the post, as the import has already succeeded; it only means that a later "not found"
  // proves nothing.
  const VoucherSearch seen = find_posted_voucher(*state.tally, company, draft.voucher_number, *date,
                                                 direction, draft.party_ledger);
  // Overwrites the company's flag with the result of the latest post; facts_of falls back on it
  // for invoices without a record.
  write_remote_id_check(vault, session->company_id, seen == VoucherSearch::Found);
  // Stores the values as booked, so a later edit of the invoice's number, date or party does not
  // lose track of the voucher.
  remember_posted_record(
      vault, session->company_id, aliases,
      PostedVoucher{remote_id, ports::direction_name(direction), draft.voucher_number, draft.date,
                    draft.party_ledger, seen == VoucherSearch::Found});
  return {};
}

}  // namespace vq::app
