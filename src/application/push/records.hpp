#pragma once
// The cloud's JSON records of what a pull from Tally returned: account groups, ledgers, stock items
// and vouchers, the group (resource type and subtype) each record is sent in, and the look-up
// indexes that link a record to the GUIDs of the masters it names.
//
// Everything here is pure and deterministic: the same pull always gives byte-identical records.
// Every record object (and every object nested in one) has its members in ascending byte order of
// the keys, optional members are left out when absent, and Tally's texts are copied as pulled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ports/tally.hpp"
#include "support/json.hpp"

namespace vq::app::push {

// A record group: the cloud resource type and the subtype of a kind of record. Both point at
// literals.
struct RecordKind {
  std::string_view resource_type;
  std::string_view subtype;

  friend bool operator==(const RecordKind&, const RecordKind&) = default;
};

// The twelve record groups in the order a session's batches are made and numbered.
inline constexpr std::array<RecordKind, 12> kRecordGroups{{
    {"account", "account"},
    {"client", "client"},
    {"vendor", "vendor"},
    {"inventory", "inventory"},
    {"sales_invoice", "sales"},
    {"purchase_invoice", "purchase"},
    {"journal_entry", "contra"},
    {"journal_entry", "journal"},
    {"credit_note", "credit_note"},
    {"debit_note", "debit_note"},
    {"invoice_payment", "receipt"},
    {"invoice_payment", "payment"},
}};

// Where a kind stands in `kRecordGroups`; none for a pair outside the table.
std::optional<std::size_t> record_group_position(const RecordKind& kind);

// ---- Look-up indexes
// Keys compare exactly (case and spaces count); a later entry in pull order replaces an earlier
// one.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using TextIndex = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Ledger name -> ledger GUID.
TextIndex build_ledger_guid_index(const std::vector<ports::TallyLedger>& ledgers);
// Ledger name -> its primary group, or its parent group when it has no primary group.
TextIndex build_ledger_group_index(const std::vector<ports::TallyLedger>& ledgers);
// Account group name -> group GUID.
TextIndex build_group_guid_index(const std::vector<ports::TallyGroup>& groups);
// Stock item name -> item GUID, over the stock masters of kind "stock_item" only.
TextIndex build_stock_item_guid_index(const std::vector<ports::TallyStockMaster>& masters);
// `bill_key(ledger, bill)` -> GUID of the voucher holding a "New Ref" allocation of that bill.
TextIndex build_bill_index(const std::vector<ports::TallyVoucher>& vouchers);

// The bill index's key: the ledger name, U+0001, the bill name.
std::string bill_key(std::string_view ledger, std::string_view bill);

// ---- Records
support::Json build_group_record(const ports::TallyGroup& group, const TextIndex& group_guid);
support::Json build_ledger_record(const ports::TallyLedger& ledger, const TextIndex& group_guid);
// Only for stock masters of kind "stock_item".
support::Json build_stock_item_record(const ports::TallyStockMaster& item);
support::Json build_voucher_record(const ports::TallyVoucher& voucher, const TextIndex& ledger_guid,
                                   const TextIndex& ledger_group, const TextIndex& stock_item_guid,
                                   const TextIndex& bills);

// ---- Classification
// "client" (exactly "Sundry Debtors"), "vendor" (exactly "Sundry Creditors") or "account", from the
// primary group when pulled, else the parent group, trimmed. A ledger's subtype equals this.
std::string_view ledger_resource_type(const ports::TallyLedger& ledger);
// The group of a voucher type's name (trimmed, ASCII lower case, whole text); anything the table
// does not name, custom voucher types included, is a journal.
RecordKind canonical_voucher_kind(std::string_view voucher_type);
// The group a voucher is sent in: receipts and payments stay invoice payments only when they go
// through cash or bank and settle bills; every other one of them is a journal.
RecordKind classify_voucher(const ports::TallyVoucher& voucher, const TextIndex& ledger_group);

// ---- Account group order
inline constexpr std::size_t kGroupDepthLimit = 64;

using GroupsByName =
    std::unordered_map<std::string, const ports::TallyGroup*, TextHash, std::equal_to<>>;

// Steps from `name` up its chain of parents: 0 for a top-level group and for a name not in the
// map; a chain that loops ends at `limit`.
std::size_t group_depth(std::string_view name, const GroupsByName& groups,
                        std::size_t limit = kGroupDepthLimit);
// The groups sorted by depth (stable: equal depths keep pull order), so parents come before their
// children.
std::vector<ports::TallyGroup> order_groups_parents_first(
    const std::vector<ports::TallyGroup>& groups);

// ---- Refresh of stored master records
struct RefreshedRecords {
  support::Json records;       // the array, element for element
  std::int64_t max_alterid{};  // highest AlterID among the rebuilt elements only; 0 when none
};

// Rebuilds each stored record whose "guid" names a current ledger (first) or account group from
// that master; every other element stays as it is and keeps its place. A value that is not an
// array comes back unchanged.
RefreshedRecords refresh_master_records(
    const support::Json& records,
    const std::unordered_map<std::string, ports::TallyLedger>& ledgers_by_guid,
    const std::unordered_map<std::string, ports::TallyGroup>& groups_by_guid,
    const TextIndex& group_guid);

// ---- Value rules (exposed for their tests)
struct OpeningBalance {
  std::string amount;     // unsigned, commas kept
  std::string_view side;  // "debit" or "credit"
};
// None for an absent, blank, zero or unreadable balance.
std::optional<OpeningBalance> opening_balance_of(const std::optional<std::string>& pulled);
// The upper-cased PAN when the trimmed text has the PAN form (five letters, four digits, a letter).
std::optional<std::string> pan_of(const std::optional<std::string>& pulled);
// "service" for exactly "services" in any ASCII case (untrimmed), else "product".
std::string_view stock_item_type(const std::optional<std::string>& gst_type_of_supply);
// Tally's date text as "YYYY-MM-DD" when it is YYYYMMDD or d-Mon-yy / d-Mon-yyyy; else trimmed.
std::string normalize_voucher_date(std::string_view pulled);

}  // namespace vq::app::push
