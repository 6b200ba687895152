/*
 * Turns pulled Tally masters and vouchers into JSON records and sorts them into resource types.
 * The index builders map names to GUIDs or groups; the record builders then look names up in them,
 * so the indexes have to be complete before the first record is built, and a name that is not
 * found leaves its key out. Voucher classification leans on the ledger-to-group index in the same
 * way. Further helpers put account groups in parents-first order and rebuild master records
 * already held as JSON from fresh ledgers and groups. Nothing here keeps state between calls.
 */
#include "application/push/records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "support/text.hpp"

namespace vq::app::push {

namespace {

using support::Json;

// Collects an object's members and writes them in ascending byte order of their keys, whatever
// order the builder added them in.
class SortedMembers {
 public:
  // Keys are kept as views, so each must outlive finish(); the builders pass literals. Put a key
  // only once: the sort is not stable, so which of two equal keys wins is unspecified.
  void put(std::string_view key, Json value) { items_.emplace_back(key, std::move(value)); }
  void put_text(std::string_view key, std::string_view text) { put(key, Json(std::string(text))); }
  void put_opt(std::string_view key, const std::optional<std::string>& text) {
    if (text) put_text(key, *text);
  }
  // A voucher's texts are empty when Tally gave none.
  void put_nonempty(std::string_view key, std::string_view text) {
    if (!text.empty()) put_text(key, text);
  }
  void put_found(std::string_view key, const TextIndex& index, std::string_view name) {
    if (auto it = index.find(name); it != index.end()) put_text(key, it->second);
  }

  // Moves the values out, so it is callable only on an rvalue and the collector is spent
  // afterwards.
  Json finish() && {
    // string_view compares through char_traits<char>, which orders as unsigned bytes.
    std::sort(items_.begin(), items_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (auto& [key, value] : items_) out[std::string(key)] = std::move(value);
    return out;
  }

 private:
  std::vector<std::pair<std::string_view, Json>> items_;
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds only the letters a to z, whatever the locale; other bytes, those of UTF-8 characters
// included, have to match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool is_new_ref(std::string_view bill_type) { return equals_ascii_ci(bill_type, "new ref"); }

// ---- Dates

// English month names, matched case-insensitively as the whole name or its first three letters.
constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};

// "Sep" and "September" both give 9, while "Sept" gives nothing.
std::optional<unsigned> month_of(std::string_view text) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (equals_ascii_ci(text, kMonths[i]) || equals_ascii_ci(text, kMonths[i].substr(0, 3))) {
      return static_cast<unsigned>(i + 1);
    }
  }
  return std::nullopt;
}

// Relies on short input: read_day_month_year has limited the text to four bytes, so the int cannot
// overflow. Signs and spaces are refused.
std::optional<int> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "d-Mon-yy" (`four_digit_year` false) or "d-Mon-yyyy": a day of one or two digits, a month name,
// and a year of exactly two or four digits. Two-digit years follow the POSIX rule: 69-99 are
// 1969-1999, 00-68 are 2000-2068. Only real calendar dates read.
std::optional<std::chrono::year_month_day> read_day_month_year(std::string_view text,
                                                               bool four_digit_year) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view day_text = text.substr(0, first);
  std::string_view month_text = text.substr(first + 1, second - first - 1);
  std::string_view year_text = text.substr(second + 1);
  if (day_text.empty() || day_text.size() > 2) return std::nullopt;
  if (year_text.size() != (four_digit_year ? 4u : 2u)) return std::nullopt;
  auto day = digits_value(day_text);
  auto month = month_of(month_text);
  auto year = digits_value(year_text);
  if (!day || !month || !year) return std::nullopt;
  int full_year = *year;
  if (!four_digit_year) full_year += *year >= 69 ? 1900 : 2000;
  std::chrono::year_month_day ymd{std::chrono::year{full_year}, std::chrono::month{*month},
                                  std::chrono::day{static_cast<unsigned>(*day)}};
  // Turns away days the month lacks, such as "31-Apr-24", which has passed the length and digit
  // checks.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Writes each number from its last digit backwards into a fixed-width field, so April fills
// positions 5 and 6 as "04". The year has to lie in 0 to 9999, which the two-digit and four-digit
// forms ensure.
std::string ymd_text(const std::chrono::year_month_day& ymd) {
  std::string out(10, '0');
  auto put = [&out](std::size_t at, unsigned value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      out[at + width - 1 - i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  out[4] = '-';
  put(5, static_cast<unsigned>(ymd.month()), 2);
  out[7] = '-';
  put(8, static_cast<unsigned>(ymd.day()), 2);
  return out;
}

std::string_view trimmed(std::string_view text) { return support::trim_white_space(text); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Groups

std::optional<std::size_t> record_group_position(const RecordKind& kind) {
  // The place in kRecordGroups is the answer, so reordering that table changes what callers get.
  for (std::size_t i = 0; i < kRecordGroups.size(); ++i) {
    if (kRecordGroups[i] == kind) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Indexes

TextIndex build_ledger_guid_index(const std::vector<ports::TallyLedger>& ledgers) {
  TextIndex index;
  index.reserve(ledgers.size());
  // When two ledgers share a name, the later one in the pull wins; the other indexes follow the
  // same rule.
  for (const auto& l : ledgers) index.insert_or_assign(l.name, l.guid);
  return index;
}

TextIndex build_ledger_group_index(const std::vector<ports::TallyLedger>& ledgers) {
  TextIndex index;
  index.reserve(ledgers.size());
  // Only an absent primary group falls back to the parent; an empty one is kept as it is.
  for (const auto& l : ledgers) index.insert_or_assign(l.name, l.primary_group.value_or(l.parent));
  return index;
}

TextIndex build_group_guid_index(const std::vector<ports::TallyGroup>& groups) {
  TextIndex index;
  index.reserve(groups.size());
  for (const auto& g : groups) index.insert_or_assign(g.name, g.guid);
  return index;
}

TextIndex build_stock_item_guid_index(const std::vector<ports::TallyStockMaster>& masters) {
  TextIndex index;
  for (const auto& m : masters) {
    // The kind is checked so that a master of another kind with the same name cannot supply the
    // GUID.
    if (m.kind == "stock_item") index.insert_or_assign(m.name, m.guid);
  }
  return index;
}

// The separator keeps ledger "AB" with bill "C" apart from ledger "A" with bill "BC".
// build_bill_index and build_voucher_record must both go through here, or invoice lookups stop
// matching.
std::string bill_key(std::string_view ledger, std::string_view bill) {
  std::string key;
  key.reserve(ledger.size() + 1 + bill.size());
  key.append(ledger);
  key.push_back('\x01');
  key.append(bill);
  return key;
}

// Only a "New Ref" allocation raises a bill, so it alone names the owning voucher. A later voucher
// raising the same bill on the same ledger replaces the earlier one.
TextIndex build_bill_index(const std::vector<ports::TallyVoucher>& vouchers) {
  TextIndex index;
  for (const auto& v : vouchers) {
    for (const auto& entry : v.entries) {
      for (const auto& bill : entry.bills) {
        if (is_new_ref(bill.bill_type))
          index.insert_or_assign(bill_key(entry.ledger, bill.name), v.guid);
      }
    }
  }
  return index;
}

// ---------------------------------------------------------------------------------------------------------
// Value rules

std::optional<OpeningBalance> opening_balance_of(const std::optional<std::string>& pulled) {
  if (!pulled) return std::nullopt;
  std::string_view text = trimmed(*pulled);
  if (text.empty()) return std::nullopt;
  // The sign carries the side: a leading minus is debit, all else credit. "-1,234.50" gives side
  // "debit" and amount "1,234.50"; commas are taken out just for the numeric test below and stay
  // in the result.
  std::string_view side = text.front() == '-' ? "debit" : "credit";
  std::size_t signs = 0;
  while (signs < text.size() && (text[signs] == '-' || text[signs] == '+')) ++signs;
  std::string_view unsigned_text = trimmed(text.substr(signs));

  std::string digits;
  digits.reserve(unsigned_text.size());
  for (char c : unsigned_text) {
    if (c != ',') digits.push_back(c);
  }
  double value = 0;
  const char* begin = digits.data();
  const char* end = begin + digits.size();
  auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  // Trailing text, as in "12 Dr", stops the parse early and gives no balance at all.
  if (ptr != end || digits.empty()) return std::nullopt;
  // On this error from_chars leaves value unchanged at 0, so without this branch "1e999" would
  // pass for zero and be dropped.
  if (ec == std::errc::result_out_of_range) {
    // Too large is a number that is not zero; too small rounds to zero.
    bool tiny = digits.find("e-") != std::string::npos || digits.find("E-") != std::string::npos;
    value = tiny ? 0.0 : 1.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // A zero opening balance counts as none, so the ledger record gets neither the amount nor the
  // side.
  if (value == 0) return std::nullopt;
  return OpeningBalance{std::string(unsigned_text), side};
}

std::optional<std::string> pan_of(const std::optional<std::string>& pulled) {
  if (!pulled) return std::nullopt;
  std::string_view text = trimmed(*pulled);
  // Counts bytes; the loop then wants five letters, four digits and a letter. "abcde1234f" comes
  // back as "ABCDE1234F"; any other shape gives none, and the ledger record then has no pan key.
  if (text.size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    bool ok = (i < 5 || i == 9) ? is_ascii_letter(text[i]) : is_ascii_digit(text[i]);
    if (!ok) return std::nullopt;
  }
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// The text is not trimmed: only the exact word, in upper or lower case, gives "service", and an
// absent type gives "product".
std::string_view stock_item_type(const std::optional<std::string>& gst_type_of_supply) {
  if (gst_type_of_supply && equals_ascii_ci(*gst_type_of_supply, "services")) return "service";
  return "product";
}

std::string normalize_voucher_date(std::string_view pulled) {
  std::string_view text = trimmed(pulled);
  // Eight digits are only split, "20240401" into "2024-04-01", with no calendar check. The year
  // length decides between the two forms below, so "1-Apr-24" and "1-Apr-2024" both end as
  // "2024-04-01". Other text is returned trimmed, not refused.
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), is_ascii_digit)) {
    std::string out;
    out.reserve(10);
    out.append(text.substr(0, 4)).push_back('-');
    out.append(text.substr(4, 2)).push_back('-');
    out.append(text.substr(6, 2));
    return out;
  }
  if (auto ymd = read_day_month_year(text, false)) return ymd_text(*ymd);
  if (auto ymd = read_day_month_year(text, true)) return ymd_text(*ymd);
  return std::string(text);
}

// ---------------------------------------------------------------------------------------------------------
// Records

Json build_group_record(const ports::TallyGroup& group, const TextIndex& group_guid) {
  SortedMembers m;
  m.put_text("guid", group.guid);
  m.put("alterid", Json(group.alter_id));
  m.put_text("name", group.name);
  // Without a parent both parent keys stay out; with one that the index lacks, only parent_guid
  // does.
  if (group.parent) {
    m.put_text("parent", *group.parent);
    m.put_found("parent_guid", group_guid, *group.parent);
  }
  m.put_opt("primary_group", group.primary_group);
  m.put("is_deleted", Json(group.is_deleted));
  return std::move(m).finish();
}

Json build_ledger_record(const ports::TallyLedger& ledger, const TextIndex& group_guid) {
  SortedMembers m;
  m.put_text("guid", ledger.guid);
  m.put("alterid", Json(ledger.alter_id));
  m.put_text("name", ledger.name);
  m.put_text("parent", ledger.parent);
  m.put_found("parent_guid", group_guid, ledger.parent);
  m.put_opt("primary_group", ledger.primary_group);
  m.put("is_deleted", Json(ledger.is_deleted));
  if (auto balance = opening_balance_of(ledger.opening_balance)) {
    m.put_text("opening_balance", balance->amount);
    m.put_text("opening_balance_side", balance->side);
  }
  m.put_opt("gstin", ledger.gstin);
  m.put_opt("gst_registration_type", ledger.gst_registration_type);
  m.put_opt("pan", pan_of(ledger.pan));
  m.put_opt("email", ledger.email);
  m.put_opt("phone", ledger.phone);
  m.put_opt("state", ledger.state);
  m.put_opt("address", ledger.address);
  m.put_opt("pincode", ledger.pincode);
  m.put_opt("country", ledger.country);
  return std::move(m).finish();
}

Json build_stock_item_record(const ports::TallyStockMaster& item) {
  SortedMembers m;
  m.put_text("guid", item.guid);
  m.put("alterid", Json(item.alter_id));
  m.put_text("name", item.name);
  m.put_text("type", stock_item_type(item.gst_type_of_supply));
  m.put_opt("unit", item.base_units);
  m.put_opt("hsn", item.hsn);
  m.put("is_deleted", Json(item.is_deleted));
  return std::move(m).finish();
}

// The indexes should cover the whole pull and not just the vouchers being sent, because a receipt
// may settle a bill raised by a voucher that has not changed since.
Json build_voucher_record(const ports::TallyVoucher& voucher, const TextIndex& ledger_guid,
                          const TextIndex& ledger_group, const TextIndex& stock_item_guid,
                          const TextIndex& bills) {
  Json entries = Json::array();
  for (const auto& entry : voucher.entries) {
    SortedMembers e;
    e.put_text("ledger", entry.ledger);
    e.put_found("ledger_guid", ledger_guid, entry.ledger);
    e.put_found("primary_group", ledger_group, entry.ledger);
    e.put_text("amount", entry.amount);
    e.put("is_deemed_positive", Json(entry.is_deemed_positive));
    e.put_nonempty("forex_amount", entry.forex_amount);
    e.put_nonempty("rate_of_exchange", entry.rate_of_exchange);
    // An empty list leaves this key out, unlike entries, which is written even when it is empty.
    if (!entry.bills.empty()) {
      Json allocations = Json::array();
      for (const auto& bill : entry.bills) {
        SortedMembers b;
        b.put_text("name", bill.name);
        b.put_nonempty("bill_type", bill.bill_type);
        // Looked up whatever the bill type: an "Agst Ref" to bill "INV-7" gets the GUID of the
        // voucher that raised "INV-7" on this ledger, and the raising voucher finds its own unless
        // a later one raised the bill again.
        b.put_found("invoice_guid", bills, bill_key(entry.ledger, bill.name));
        b.put_text("amount", bill.amount);
        b.put_nonempty("forex_amount", bill.forex_amount);
        allocations.push_back(std::move(b).finish());
      }
      e.put("bill_allocations", std::move(allocations));
    }
    entries.push_back(std::move(e).finish());
  }

  SortedMembers m;
  m.put_text("guid", voucher.guid);
  m.put("alterid", Json(voucher.alter_id));
  m.put_text("date", normalize_voucher_date(voucher.date));
  m.put_text("voucher_type", voucher.voucher_type);
  m.put("is_cancelled", Json(voucher.is_cancelled));
  m.put("entries", std::move(entries));
  m.put_nonempty("voucher_number", voucher.number);
  if (!voucher.party.empty()) {
    m.put_text("party", voucher.party);
    m.put_found("party_guid", ledger_guid, voucher.party);
  }
  m.put_nonempty("narration", voucher.narration);
  m.put_nonempty("reference", voucher.reference);
  m.put_nonempty("amount", voucher.amount);
  m.put_nonempty("place_of_supply", voucher.place_of_supply);
  m.put_nonempty("country_of_residence", voucher.country_of_residence);
  if (!voucher.inventory_entries.empty()) {
    Json items = Json::array();
    for (const auto& item : voucher.inventory_entries) {
      SortedMembers i;
      i.put_text("stock_item", item.stock_item);
      i.put_found("stock_item_guid", stock_item_guid, item.stock_item);
      i.put_nonempty("billed_qty", item.billed_qty);
      i.put_nonempty("actual_qty", item.actual_qty);
      i.put_nonempty("rate", item.rate);
      i.put_nonempty("amount", item.amount);
      i.put_nonempty("discount", item.discount);
      i.put_nonempty("hsn", item.hsn);
      items.push_back(std::move(i).finish());
    }
    m.put("inventory_entries", std::move(items));
  }
  return std::move(m).finish();
}

// ---------------------------------------------------------------------------------------------------------
// Classification

std::string_view ledger_resource_type(const ports::TallyLedger& ledger) {
  // Both arms are lvalues of the same type, so no temporary string is made and the view stays
  // valid. A primary group that is present but empty is still used, and gives "account".
  std::string_view group = trimmed(ledger.primary_group ? *ledger.primary_group : ledger.parent);
  if (group == "Sundry Debtors") return "client";
  if (group == "Sundry Creditors") return "vendor";
  return "account";
}

// Whole names are matched after trimming and lowercasing: " Credit Note " is a credit note, while
// a custom type such as "Sales GST" falls through to the journal.
RecordKind canonical_voucher_kind(std::string_view voucher_type) {
  std::string name = support::ascii_lower(trimmed(voucher_type));
  if (name == "sales") return {"sales_invoice", "sales"};
  if (name == "purchase") return {"purchase_invoice", "purchase"};
  if (name == "receipt") return {"invoice_payment", "receipt"};
  if (name == "payment") return {"invoice_payment", "payment"};
  if (name == "contra") return {"journal_entry", "contra"};
  if (name == "debit note") return {"debit_note", "debit_note"};
  if (name == "credit note") return {"credit_note", "credit_note"};
  return {"journal_entry", "journal"};
}

RecordKind classify_voucher(const ports::TallyVoucher& voucher, const TextIndex& ledger_group) {
  constexpr RecordKind kJournal{"journal_entry", "journal"};
  RecordKind kind = canonical_voucher_kind(voucher.voucher_type);
  // Only receipts and payments are looked at further, as canonical_voucher_kind gives
  // invoice_payment to no other type.
  if (kind.resource_type != "invoice_payment") return kind;
  if (voucher.entries.empty()) return kJournal;

  // The two facts may come from different entries. A receipt with one entry on a ledger under
  // "Bank Accounts" and a party entry allocated "Agst Ref" stays a receipt; if the party entry is
  // "On Account" instead, the voucher becomes a journal.
  bool cash_or_bank = false;
  bool settles_bills = false;
  for (const auto& entry : voucher.entries) {
    if (auto it = ledger_group.find(entry.ledger); it != ledger_group.end()) {
      std::string_view group = trimmed(it->second);
      if (equals_ascii_ci(group, "cash-in-hand") || equals_ascii_ci(group, "bank accounts")) {
        cash_or_bank = true;
      }
    }
    for (const auto& bill : entry.bills) {
      std::string_view type = trimmed(bill.bill_type);
      if (equals_ascii_ci(type, "new ref") || equals_ascii_ci(type, "agst ref")) {
        settles_bills = true;
      }
    }
  }
  return cash_or_bank && settles_bills ? kind : kJournal;
}

// ---------------------------------------------------------------------------------------------------------
// Account group order

std::size_t group_depth(std::string_view name, const GroupsByName& groups, std::size_t limit) {
  // Counts the steps up through named parents. A parent missing from the map still counts as a
  // step, so a group under an unlisted parent has depth 1 and its own child depth 2. The limit
  // ends the walk when parents form a loop, where each member gets the limit as its depth.
  std::size_t depth = 0;
  std::string_view current = name;
  while (depth < limit) {
    auto it = groups.find(current);
    if (it == groups.end() || !it->second->parent) break;
    // current now views the group's own text, so the groups behind the map must stay alive during
    // the walk.
    current = *it->second->parent;
    ++depth;
  }
  return depth;
}

std::vector<ports::TallyGroup> order_groups_parents_first(
    const std::vector<ports::TallyGroup>& groups) {
  GroupsByName by_name;
  by_name.reserve(groups.size());
  for (const auto& g : groups) by_name.insert_or_assign(g.name, &g);

  std::vector<std::pair<std::size_t, std::size_t>> order;  // (depth, pull position)
  order.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    order.emplace_back(group_depth(groups[i].name, by_name), i);
  }
  // Short of a loop or the limit, a child is one step deeper than its listed parent, so depth
  // alone puts parents first. Stability keeps the pull order among equals: a child of depth 2
  // pulled before its parent of depth 1 ends up after it.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ports::TallyGroup> out;
  out.reserve(groups.size());
  for (const auto& [depth, i] : order) out.push_back(groups[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Refresh

RefreshedRecords refresh_master_records(
    const Json& records, const std::unordered_map<std::string, ports::TallyLedger>& ledgers_by_guid,
    const std::unordered_map<std::string, ports::TallyGroup>& groups_by_guid,
    const TextIndex& group_guid) {
  // Works on a copy, so the input stays as it was. Each element keeps its place; one with no text
  // GUID or no match passes through untouched and does not count toward max_alterid, which stays 0
  // when nothing matched.
  RefreshedRecords out{records, 0};
  if (!out.records.is_array()) return out;
  for (auto& element : out.records) {
    if (!element.is_object()) continue;
    auto guid = element.find("guid");
    if (guid == element.end() || !guid->is_string()) continue;
    // A reference into the element itself, dead once the element is reassigned below; the lookups
    // therefore come first, and the rebuild uses only the map entry they found.
    const auto& text = guid->get_ref<const std::string&>();
    if (auto l = ledgers_by_guid.find(text); l != ledgers_by_guid.end()) {
      out.max_alterid = std::max(out.max_alterid, l->second.alter_id);
      // The record is rebuilt whole, not merged, so keys for values the fresh ledger no longer has
      // disappear.
      element = build_ledger_record(l->second, group_guid);
    } else if (auto g = groups_by_guid.find(text); g != groups_by_guid.end()) {
      out.max_alterid = std::max(out.max_alterid, g->second.alter_id);
      element = build_group_record(g->second, group_guid);
    }
  }
  return out;
}

}  // namespace vq::app::push
