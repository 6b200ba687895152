/*
 * Turns voucher, party ledger and delete requests into Tally import XML, posts them through a
 * caller-supplied function and judges the answers. Building and judging are pure text work without
 * shared mutable state; the run functions at the end tie them together. A voucher travels as two
 * envelopes built from one draft, and the voucher is posted only after the masters answer has
 * passed. Both envelopes must make the same choices about which taxes, round-off and ledgers
 * appear, since the voucher refers by name to what the masters create. Answers are scanned for
 * line errors first and counters second.
 */
#include "adapters/tally/voucher_import.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

#include "adapters/tally/text.hpp"
#include "support/log.hpp"

namespace vq::tally {

using ports::TallyError;
using ports::VoucherDirection;

// The header's extern declaration gives this const pointer external linkage; without it, a
// namespace-scope const would be private to this source file. The text is used when an answer has
// no counted line error, yet CREATED plus ALTERED is below 1.
const char* const kCreatedNothing =
    "Tally accepted the request but created nothing. Make sure Tally is on the Gateway (not a "
    "voucher/ledger entry screen) and the company is open, then try again.";
// Used for a delete answer in which no known counter could be read, as opposed to one that reports
// zero deletions.
const char* const kReportedNothing =
    "Tally accepted the request but reported nothing. Make sure Tally is on the Gateway (not a "
    "voucher/ledger entry screen) and the company is open, then try again.";
const char* const kDeleteNeedsRemoteId = "voucher delete needs the REMOTEID it was created with";

namespace {

constexpr const char* kTarget = "vq_adapter_tally::client";
constexpr double kEpsilon = 2.220446049250313e-16;

// The pieces only nest correctly in the order head, report name, statics, company, data, messages,
// tail. The tail closes exactly what the head and the data piece leave open.
constexpr std::string_view kImportHead =
    "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA>"
    "<REQUESTDESC><REPORTNAME>";
constexpr std::string_view kImportStatics = "</REPORTNAME><STATICVARIABLES><SVCURRENTCOMPANY>";
constexpr std::string_view kImportData =
    "</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC><REQUESTDATA>";
constexpr std::string_view kImportTail = "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";

// Leaves the request data element open, so each caller appends its messages and then kImportTail.
// The report name is written unescaped and must therefore be a literal from this code; the company
// comes from outside and is escaped.
void open_import(std::string& out, std::string_view report, std::string_view company) {
  out += kImportHead;
  out += report;
  out += kImportStatics;
  out += xml_escape(company);
  out += kImportData;
}

const char* yes_no(bool b) { return b ? "Yes" : "No"; }

// A date from outside goes into DATE unescaped only once it is known to be eight digits.
std::optional<std::string> compact_date(std::string_view date) {
  // Hyphens are dropped wherever they stand, then length and digits are tested: "2024-04-01"
  // becomes "20240401", while "2024-4-1" shrinks to the six characters "202441" and is refused.
  std::string out;
  for (char c : date) {
    if (c != '-') out.push_back(c);
  }
  if (out.size() != 8) return std::nullopt;
  for (char c : out) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return out;
}

// The fixed choices that follow from the voucher's direction. The party group is the parent of the
// party's ledger; the default group is the parent of goods ledgers and of legs without a group of
// their own; the tax word is the prefix of tax ledger names, as in "Input CGST". The party's own
// entry takes the opposite of line_flag.
struct Side {
  const char* voucher_type;
  const char* party_group;
  const char* default_group;
  const char* tax_word;
  bool line_flag;  // deemed positive: legs, stock lines and taxes
};

// Any direction other than Purchase is treated as a sale.
Side side_of(VoucherDirection d) {
  if (d == VoucherDirection::Purchase) {
    return {"Purchase", "Sundry Creditors", "Purchase Accounts", "Input", true};
  }
  return {"Sales", "Sundry Debtors", "Sales Accounts", "Output", false};
}

// Deemed-positive entries carry negative amounts. For a purchase of 1000 with 90 CGST and 90 SGST
// the lines give -1000, -90 and -90 and the party +1180, which sum to zero. A zero amount on a
// deemed-positive entry turns into negative zero.
double signed_amount(bool deemed_positive, double amount) {
  return deemed_positive ? -amount : amount;
}

// The unit master, the stock item and the voucher line all take the unit from here, so trimming
// and the "Nos" fallback give the same name in all three.
std::string unit_of(const ports::InventoryLine& line) {
  const std::string_view u = trim(line.unit);
  return u.empty() ? std::string("Nos") : std::string(u);
}

// The rate is derived from amount and unrounded quantity: 250 for 4 gives 62.5. A quantity of
// practically zero would divide by zero, so the whole amount then serves as the rate.
double rate_of(const ports::InventoryLine& line) {
  return std::fabs(line.qty) > kEpsilon ? line.amount / line.qty : line.amount;
}

// Keeps three decimals: 1.23456 becomes 1234.56, rounds to 1235 and returns as 1.235.
double rounded_qty(double qty) { return std::round(qty * 1000.0) / 1000.0; }

// Every figure the request would carry must be a number Tally can read.
std::optional<TallyError> check_figures(const ports::TallyVoucherDraft& d) {
  // Stops at the first bad figure and names it, counting lines from 1 in the message.
  auto bad = [](const std::string& what) {
    return TallyError{TallyError::Tally,
                      "the voucher's " + what + " is not a finite number (infinite or NaN)"};
  };
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    if (!std::isfinite(d.lines[i].amount)) return bad(fmt::format("amount of line {}", i + 1));
  }
  for (std::size_t i = 0; i < d.inventory.size(); ++i) {
    const auto& l = d.inventory[i];
    // The rounded value is tested as well because multiplying by 1000 can overflow: a finite
    // quantity of 1e306 becomes infinite.
    if (!std::isfinite(l.qty) || !std::isfinite(rounded_qty(l.qty)))
      return bad(fmt::format("quantity of goods line {}", i + 1));
    if (!std::isfinite(l.amount)) return bad(fmt::format("amount of goods line {}", i + 1));
    // Two finite numbers can still give an infinite rate: 1e300 divided by 1e-10 exceeds the range
    // of a double.
    if (!std::isfinite(rate_of(l))) return bad(fmt::format("rate of goods line {}", i + 1));
  }
  // Taxes are tested here even though only positive ones are written. NaN compares false with 0,
  // so without this test a NaN tax would silently vanish from the voucher instead of refusing the
  // draft.
  const std::pair<double, const char*> heads[] = {{d.cgst, "CGST"},
                                                  {d.sgst, "SGST"},
                                                  {d.igst, "IGST"},
                                                  {d.round_off, "round-off"},
                                                  {d.total, "total"}};
  for (auto [v, what] : heads) {
    if (!std::isfinite(v)) return bad(what);
  }
  return std::nullopt;
}

// What one import answer says, kept apart from the verdict so that callers can apply different
// rules to it.
struct Judgement {
  std::vector<std::string> errors;  // after the requested filter
  std::size_t already_exist = 0;    // "already exist" lines dropped by the filter
  __int128 created_altered = 0;
};

Judgement judge(std::string_view body, bool skip_already_exist) {
  Judgement j;
  j.errors = line_errors(body, skip_already_exist);
  // The count is the difference between an unfiltered and a filtered scan: three line errors of
  // which two say "already exist" give 3 - 1 = 2. Without the filter it stays 0, and those lines
  // remain among the errors.
  if (skip_already_exist) j.already_exist = line_errors(body, false).size() - j.errors.size();
  const auto created = import_counter(body, "CREATED");
  const auto altered = import_counter(body, "ALTERED");
  // A missing or unreadable counter counts as zero. Widening before the addition keeps the sum of
  // two 64-bit values from overflowing.
  j.created_altered = static_cast<__int128>(created.value_or(0)) + altered.value_or(0);
  return j;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// The result converts to a std::expected of any value type with this error type, so functions
// returning void, bool or envelopes can all return it directly.
std::unexpected<TallyError> tally_error(std::string message) {
  return std::unexpected(TallyError{TallyError::Tally, std::move(message)});
}

}  // namespace

// ---- Number formats

std::string format_amount(double amount) {
  // std::to_chars is exact and ignores the locale (printf would follow LC_NUMERIC).
  char buf[400];
  // A finite double has at most 309 digits before the point; with sign, point and two decimals
  // that is 313 characters, so the buffer suffices and the result code need not be examined.
  const auto r = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

std::string format_quantity(double qty) {
  char buf[400];
  // Rounding first removes the noise digits that the shortest form would otherwise print. The
  // fixed format rules out exponents, so 100000 is written in full, and 0.0004 comes out as "0".
  const auto r = std::to_chars(buf, buf + sizeof buf, rounded_qty(qty), std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// ---- Envelope pieces

std::string ledger_master_message(std::string_view name, std::string_view parent, bool bill_wise) {
  // Escaped once and used for both the attribute and the NAME element, so the two cannot differ.
  const std::string n = xml_escape(name);
  std::string out;
  out.reserve(160 + 2 * n.size() + parent.size());
  out += "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><LEDGER NAME=\"";
  out += n;
  out += "\" ACTION=\"Create\"><NAME.LIST><NAME>";
  out += n;
  out += "</NAME></NAME.LIST><PARENT>";
  out += xml_escape(parent);
  out += "</PARENT><ISBILLWISEON>";
  out += yes_no(bill_wise);
  out += "</ISBILLWISEON></LEDGER></TALLYMESSAGE>";
  return out;
}

std::string ledger_entry(std::string_view ledger, bool deemed_positive, double amount,
                         const std::string* bill_name) {
  // One flag decides both the sign and ISDEEMEDPOSITIVE, and the one formatted text also serves
  // the bill allocation, so entry and allocation agree to the last digit.
  const std::string a = format_amount(signed_amount(deemed_positive, amount));
  std::string out = "<ALLLEDGERENTRIES.LIST><LEDGERNAME>";
  out += xml_escape(ledger);
  out += "</LEDGERNAME><ISDEEMEDPOSITIVE>";
  out += yes_no(deemed_positive);
  out += "</ISDEEMEDPOSITIVE><AMOUNT>";
  out += a;
  out += "</AMOUNT>";
  if (bill_name) {
    out += "<BILLALLOCATIONS.LIST><NAME>";
    out += xml_escape(*bill_name);
    out += "</NAME><BILLTYPE>New Ref</BILLTYPE><AMOUNT>";
    out += a;
    out += "</AMOUNT></BILLALLOCATIONS.LIST>";
  }
  out += "</ALLLEDGERENTRIES.LIST>";
  return out;
}

namespace {

// Expects the raw name from unit_of and escapes it here; an already escaped name would be escaped
// twice.
void unit_message(std::string& out, const std::string& unit) {
  const std::string u = xml_escape(unit);
  out += "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><UNIT NAME=\"";
  out += u;
  out += "\" ACTION=\"Create\"><NAME.LIST><NAME>";
  out += u;
  out += "</NAME></NAME.LIST><ISSIMPLEUNIT>Yes</ISSIMPLEUNIT></UNIT></TALLYMESSAGE>";
}

// The base unit is a reference by name, so the envelope must hold that unit's message before this
// one. A blank HSN code is left out rather than sent as an empty element.
void stock_item_message(std::string& out, const ports::InventoryLine& line) {
  const std::string n = xml_escape(line.stock_item);
  out += "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><STOCKITEM NAME=\"";
  out += n;
  out += "\" ACTION=\"Create\"><NAME.LIST><NAME>";
  out += n;
  out += "</NAME></NAME.LIST><BASEUNITS>";
  out += xml_escape(unit_of(line));
  out += "</BASEUNITS>";
  if (line.hsn && !is_blank(*line.hsn)) {
    out += "<HSNCODE>";
    out += xml_escape(*line.hsn);
    out += "</HSNCODE>";
  }
  out += "</STOCKITEM></TALLYMESSAGE>";
}

// Writes a goods line together with its posting to the line's ledger, both with the same flag and
// amount. On a purchase, 4 pieces for 250 without a unit give the rate "62.50/Nos", the quantity
// "4 Nos" as both actual and billed, and the amount "-250.00" twice. The rate is not negated for
// the direction.
void inventory_entry(std::string& out, const ports::InventoryLine& line, bool flag) {
  const std::string unit = xml_escape(unit_of(line));
  const std::string qty = format_quantity(line.qty) + " " + unit;
  const std::string amount = format_amount(signed_amount(flag, line.amount));
  out += "<ALLINVENTORYENTRIES.LIST><STOCKITEMNAME>";
  out += xml_escape(line.stock_item);
  out += "</STOCKITEMNAME><ISDEEMEDPOSITIVE>";
  out += yes_no(flag);
  out += "</ISDEEMEDPOSITIVE><RATE>";
  out += format_amount(rate_of(line));
  out += "/";
  out += unit;
  out += "</RATE><ACTUALQTY>";
  out += qty;
  out += "</ACTUALQTY><BILLEDQTY>";
  out += qty;
  out += "</BILLEDQTY><AMOUNT>";
  out += amount;
  out += "</AMOUNT>";
  if (line.hsn && !is_blank(*line.hsn)) {
    out += "<HSNCODE>";
    out += xml_escape(*line.hsn);
    out += "</HSNCODE>";
  }
  out += "<ACCOUNTINGALLOCATIONS.LIST><LEDGERNAME>";
  out += xml_escape(line.ledger);
  out += "</LEDGERNAME><ISDEEMEDPOSITIVE>";
  out += yes_no(flag);
  out += "</ISDEEMEDPOSITIVE><AMOUNT>";
  out += amount;
  out += "</AMOUNT></ACCOUNTINGALLOCATIONS.LIST></ALLINVENTORYENTRIES.LIST>";
}

// Writes the value as it is; text from outside must be escaped by the caller.
void element(std::string& out, std::string_view tag, std::string_view value) {
  out += '<';
  out += tag;
  out += '>';
  out += value;
  out += "</";
  out += tag;
  out += '>';
}

// The optional voucher texts are tested for emptiness, not blankness.
void optional_element(std::string& out, std::string_view tag,
                      const std::optional<std::string>& value) {
  if (value && !value->empty()) element(out, tag, xml_escape(*value));
}

struct Tax {
  double value;
  const char* name;
};

}  // namespace

std::expected<VoucherImportEnvelopes, TallyError> voucher_import_envelopes(
    const ports::TallyVoucherDraft& d) {
  // Date and figures are settled before any text is built, so a refused draft yields no envelope
  // at all.
  const auto date = compact_date(d.date);
  if (!date) {
    return tally_error(
        "the voucher date must be a calendar date written YYYY-MM-DD (eight digits once the "
        "hyphens are removed)");
  }
  if (auto err = check_figures(d)) return std::unexpected(std::move(*err));
  const Side side = side_of(d.direction);
  const Tax taxes[] = {{d.cgst, "CGST"}, {d.sgst, "SGST"}, {d.igst, "IGST"}};
  // A round-off smaller than 0.01 in either direction is ignored: 0.01 is written, 0.004 is not.
  // The flag governs both the master and the voucher entry, so neither appears without the other.
  const bool round_off = std::fabs(d.round_off) >= 0.01;

  VoucherImportEnvelopes out;
  std::string& m = out.masters;
  m.reserve(2048);
  open_import(m, "All Masters", d.company);
  m += ledger_master_message(d.party_ledger, side.party_group, true);
  // Legs are not deduplicated. A ledger used by two legs is sent twice, and an "already exists"
  // complaint about the repeat does no harm because check_masters_result drops it.
  for (const auto& leg : d.lines) {
    m += ledger_master_message(leg.ledger, is_blank(leg.group) ? side.default_group : leg.group,
                               false);
  }
  for (const Tax& t : taxes) {
    // Must stay the same test as in the voucher below, or an entry could name a tax ledger that
    // was never requested. With CGST 9, SGST 9 and IGST 0 on a purchase, only "Input CGST" and
    // "Input SGST" are created.
    if (t.value > 0)
      m += ledger_master_message(fmt::format("{} {}", side.tax_word, t.name), "Duties & Taxes",
                                 false);
  }
  if (round_off) m += ledger_master_message("Round Off", "Indirect Expenses", false);
  if (!d.inventory.empty()) {
    // One set serves three kinds of name; the prefixes keep a stock item called "Box" from being
    // suppressed by a unit called "Box". Names are compared exactly, so "Nos" and "nos" count as
    // two units.
    std::set<std::string> seen;
    for (const auto& l : d.inventory) {
      const std::string unit = unit_of(l);
      if (seen.insert("u:" + unit).second) unit_message(m, unit);
    }
    // Runs after all units are written, since each item refers to one. When an item occurs on
    // several lines, the first line supplies its base unit and HSN code.
    for (const auto& l : d.inventory) {
      if (seen.insert("i:" + l.stock_item).second) stock_item_message(m, l);
    }
    for (const auto& l : d.inventory) {
      if (seen.insert("l:" + l.ledger).second)
        m += ledger_master_message(l.ledger, side.default_group, false);
    }
  }
  m += kImportTail;

  std::string& v = out.voucher;
  v.reserve(2048);
  open_import(v, "Vouchers", d.company);
  v += "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><VOUCHER";
  // This id is what a later delete uses to find the voucher, and run_voucher_delete refuses a
  // blank one.
  if (!is_blank(d.remote_id)) {
    v += " REMOTEID=\"";
    v += xml_escape(d.remote_id);
    v += '"';
  }
  v += " VCHTYPE=\"";
  v += side.voucher_type;
  v += "\" ACTION=\"Create\" OBJVIEW=\"";
  // A single goods line is enough to select the invoice view; a draft with legs alone uses the
  // accounting view.
  v += d.inventory.empty() ? "Accounting Voucher View" : "Invoice Voucher View";
  v += "\">";
  // This escaped copy is for the elements written directly here. The party entry at the end is
  // given the raw number instead, because ledger_entry escapes the bill name itself.
  const std::string number = xml_escape(d.voucher_number);
  element(v, "DATE", *date);
  element(v, "EFFECTIVEDATE", *date);
  element(v, "VOUCHERTYPENAME", side.voucher_type);
  element(v, "VOUCHERNUMBER", number);
  element(v, "REFERENCE", number);
  element(v, "PARTYLEDGERNAME", xml_escape(d.party_ledger));
  optional_element(v, "PLACEOFSUPPLY", d.place_of_supply);
  optional_element(v, "PARTYGSTIN", d.party_gstin);
  optional_element(v, "NARRATION", d.narration);
  for (const auto& leg : d.lines) v += ledger_entry(leg.ledger, side.line_flag, leg.amount);
  for (const auto& l : d.inventory) inventory_entry(v, l, side.line_flag);
  for (const Tax& t : taxes) {
    if (t.value > 0)
      v += ledger_entry(fmt::format("{} {}", side.tax_word, t.name), side.line_flag, t.value);
  }
  if (round_off) {
    // The rounding is a debit when it raises a purchase or lowers a sale.
    const bool flag =
        d.direction == VoucherDirection::Purchase ? d.round_off > 0 : !(d.round_off > 0);
    // The flag already carries the direction, so only the magnitude is passed on. A purchase of
    // 100.40 rounded by -0.40 to 100 gives -100.40, +0.40 and +100.00, which sum to zero; passing
    // the signed value would turn the middle figure into -0.40.
    v += ledger_entry("Round Off", flag, std::fabs(d.round_off));
  }
  // The party balances all other entries from the opposite side. The total is written as given, so
  // the caller must supply one that matches lines, goods, taxes and round-off.
  v += ledger_entry(d.party_ledger, !side.line_flag, d.total, &d.voucher_number);
  v += "</VOUCHER></TALLYMESSAGE>";
  v += kImportTail;
  return out;
}

std::string party_ledger_envelope(std::string_view company, const ports::PartyLedgerDraft& d) {
  std::string out;
  out.reserve(1024);
  open_import(out, "All Masters", company);
  const std::string name = xml_escape(d.name);
  out += "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><LEDGER NAME=\"";
  out += name;
  out += "\" ACTION=\"Create\"><NAME.LIST><NAME>";
  out += name;
  out += "</NAME></NAME.LIST><PARENT>";
  out += xml_escape(d.group);
  out += "</PARENT><ISBILLWISEON>Yes</ISBILLWISEON>";
  // Unlike optional_element, this trims the value and leaves out one made only of blanks. The
  // result tells whether the element was written, which ties the registration type to the presence
  // of a GSTIN.
  auto field = [&](std::string_view tag, const std::optional<std::string>& value) {
    if (!value || is_blank(*value)) return false;
    element(out, tag, xml_escape(trim(*value)));
    return true;
  };
  if (field("PARTYGSTIN", d.gstin)) out += "<GSTREGISTRATIONTYPE>Regular</GSTREGISTRATIONTYPE>";
  field("INCOMETAXNUMBER", d.pan);
  if (d.address && !is_blank(*d.address)) {
    out += "<ADDRESS.LIST TYPE=\"String\"><ADDRESS>";
    out += xml_escape(trim(*d.address));
    out += "</ADDRESS></ADDRESS.LIST>";
  }
  field("LEDSTATENAME", d.state);
  field("PINCODE", d.pincode);
  field("COUNTRYNAME", d.country);
  field("LEDGERPHONE", d.phone);
  field("EMAIL", d.email);
  out += "</LEDGER></TALLYMESSAGE>";
  out += kImportTail;
  return out;
}

std::string voucher_delete_envelope(std::string_view company,
                                    const ports::VoucherDeleteRequest& r) {
  // The type is free text from the request here, not one of the two fixed names used on import, so
  // it has to be escaped.
  const std::string type = xml_escape(r.voucher_type);
  std::string out;
  out.reserve(512);
  open_import(out, "Vouchers", company);
  out += "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><VOUCHER REMOTEID=\"";
  out += xml_escape(r.remote_id);
  out += "\" VCHTYPE=\"";
  out += type;
  out += "\" ACTION=\"Delete\">";
  // A date that is not eight digits is left out: the remote id alone identifies the voucher.
  if (!is_blank(r.date)) {
    if (auto date = compact_date(r.date)) element(out, "DATE", *date);
  }
  element(out, "VOUCHERTYPENAME", type);
  out += "</VOUCHER></TALLYMESSAGE>";
  out += kImportTail;
  return out;
}

// ---- Reading Tally's import answers

std::vector<std::string> line_errors(std::string_view body, bool skip_already_exist) {
  constexpr std::string_view kOpen = "<LINEERROR>", kClose = "</LINEERROR>";
  std::vector<std::string> out;
  auto at = body.find(kOpen);
  while (at != std::string_view::npos) {
    const auto start = at + kOpen.size();
    const auto next = body.find(kOpen, start);
    // Each piece ends at the next opening tag, so an element that is never closed cannot swallow
    // the one after it: an opening, "a", another opening, "b" and a closing yield only "b". An
    // empty element still adds an empty text and so counts as an error.
    const std::string_view piece =
        body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const auto close = piece.find(kClose);
    if (close != std::string_view::npos) {
      const std::string_view message = trim(piece.substr(0, close));
      // The phrase is ASCII and no other character lower-cases into its letters, so ASCII
      // case folding decides exactly as full Unicode lower-casing would.
      if (!(skip_already_exist && contains_ascii_ci(message, "already exist")))
        out.emplace_back(message);
    }
    at = next;
  }
  return out;
}

std::optional<std::int64_t> import_counter(std::string_view body, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  const auto a = body.find(open);
  // Only the first opening tag is considered; if it is unclosed or holds no number, a later
  // element is not tried. Absence is kept distinct from zero, which read_delete_result relies on.
  if (a == std::string_view::npos) return std::nullopt;
  const auto start = a + open.size();
  const auto b = body.find(close, start);
  if (b == std::string_view::npos) return std::nullopt;
  return parse_alter_id(body.substr(start, b - start));
}

namespace {

std::expected<void, TallyError> require_created(std::string_view body, bool skip_already_exist) {
  const Judgement j = judge(body, skip_already_exist);
  // Line errors take precedence over the counters, so Tally's own texts are reported rather than
  // the general advice.
  if (!j.errors.empty()) return tally_error(join(j.errors));
  if (j.created_altered < 1) return tally_error(kCreatedNothing);
  return {};
}

}  // namespace

std::expected<void, TallyError> check_import_result(std::string_view body) {
  return require_created(body, true);
}

std::expected<void, TallyError> check_masters_result(std::string_view body) {
  // The counters are deliberately not consulted: when every master exists already, nothing is
  // created and the voucher must still go ahead.
  const auto errors = line_errors(body, true);
  if (!errors.empty()) return tally_error(join(errors));
  return {};
}

std::expected<void, TallyError> check_voucher_result(std::string_view body) {
  return require_created(body, false);
}

std::expected<bool, TallyError> read_delete_result(std::string_view body) {
  const auto errors = line_errors(body, false);
  if (!errors.empty()) return tally_error(join(errors));
  // A readable DELETED counter decides alone, and zero means false. Without it, any other known
  // counter shows that Tally processed the request but deleted nothing, also false; with none at
  // all the outcome is unknown and becomes an error.
  if (const auto deleted = import_counter(body, "DELETED")) return *deleted > 0;
  for (const char* tag : {"CREATED", "ALTERED", "ERRORS", "IGNORED", "EXCEPTIONS"}) {
    if (import_counter(body, tag)) return false;
  }
  return tally_error(kReportedNothing);
}

// ---- The three operations

std::expected<void, TallyError> run_voucher_import(const PostXml& post,
                                                   std::chrono::milliseconds timeout,
                                                   const ports::TallyVoucherDraft& draft) {
  // Both envelopes are built before the first post, so a bad draft leaves no masters behind. If
  // the voucher itself fails later, the masters already created stay in Tally; a retry passes them
  // because existing masters are tolerated. The timeout applies to each post, so the whole import
  // may take up to twice as long.
  auto envelopes = voucher_import_envelopes(draft);
  if (!envelopes) return std::unexpected(std::move(envelopes.error()));
  auto masters = post(envelopes->masters, timeout);
  if (!masters) return std::unexpected(std::move(masters.error()));
  if (auto r = check_masters_result(*masters); !r) return r;
  auto voucher = post(envelopes->voucher, timeout);
  if (!voucher) return std::unexpected(std::move(voucher.error()));
  if (auto r = check_voucher_result(*voucher); !r) return r;
  VQ_INFO(kTarget, "imported voucher into Tally", {"voucher", draft.voucher_number},
          {"direction", ports::direction_name(draft.direction)});
  return {};
}

std::expected<void, TallyError> run_party_ledger_import(const PostXml& post,
                                                        std::chrono::milliseconds timeout,
                                                        const std::string& company,
                                                        const ports::PartyLedgerDraft& draft) {
  auto body = post(party_ledger_envelope(company, draft), timeout);
  if (!body) return std::unexpected(std::move(body.error()));
  // The import never alters: a ledger that is there already is reported as what it is, not with
  // the advice about entry screens.
  const Judgement j = judge(*body, true);
  // Applies only when "already exist" lines are the sole complaint and nothing was created or
  // altered. If other errors are present, check_import_result below reports those instead.
  if (j.errors.empty() && j.created_altered < 1 && j.already_exist > 0) {
    return tally_error(fmt::format("a ledger named \"{}\" already exists in the company \"{}\"",
                                   draft.name, company));
  }
  if (auto r = check_import_result(*body); !r) return r;
  VQ_INFO(kTarget, "imported party ledger into Tally", {"ledger", draft.name},
          {"group", draft.group});
  return {};
}

std::expected<bool, TallyError> run_voucher_delete(const PostXml& post,
                                                   std::chrono::milliseconds timeout,
                                                   const std::string& company,
                                                   const ports::VoucherDeleteRequest& request) {
  // Checked before posting because the envelope builder writes the id as it is, and the id is what
  // singles out the voucher to delete.
  if (is_blank(request.remote_id)) return tally_error(kDeleteNeedsRemoteId);
  auto body = post(voucher_delete_envelope(company, request), timeout);
  if (!body) return std::unexpected(std::move(body.error()));
  auto deleted = read_delete_result(*body);
  if (!deleted) return deleted;
  // Reached for false as well: an answer that reports no deletion is a valid result, logged with
  // its value and returned to the caller rather than turned into an error.
  VQ_INFO(kTarget, "deleted voucher from Tally", {"remote_id", request.remote_id},
          {"deleted", *deleted});
  return deleted;
}

}  // namespace vq::tally
