/*
 * Checks how groups, ledgers, stock items and vouchers pulled from Tally become the JSON records
 * sent to the cloud. Lookup indexes are built from the pulled lists first, then handed to the
 * record builders and to the voucher classifier, which use them to turn names into GUIDs or
 * groups. Full records are compared with golden files, while tables of cases pin the rules for
 * single values. The last tests cover parent-first ordering of groups, rebuilding of stored
 * records and the fixed order of record kinds.
 */
#include "application/push/records.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vq::app::push {
namespace {

using ports::TallyBillAllocation;
using ports::TallyGroup;
using ports::TallyInventoryEntry;
using ports::TallyLedger;
using ports::TallyStockMaster;
using ports::TallyVoucher;
using ports::TallyVoucherEntry;
using support::Json;

// ---- Fixtures: a small company

TallyGroup group(std::string name, std::string guid, std::int64_t alter,
                 std::optional<std::string> parent = std::nullopt) {
  // The parent is absent by default, which makes a top-level group; primary_group is left unset
  // for tests that need it.
  TallyGroup g;
  g.name = std::move(name);
  g.guid = std::move(guid);
  g.alter_id = alter;
  g.parent = std::move(parent);
  return g;
}

// Without a primary group the group index falls back to the parent, the path that "HDFC Bank"
// takes below.
TallyLedger ledger(std::string name, std::string guid, std::string parent,
                   std::optional<std::string> primary = std::nullopt) {
  TallyLedger l;
  l.name = std::move(name);
  l.guid = std::move(guid);
  l.alter_id = 10;
  l.parent = std::move(parent);
  l.primary_group = std::move(primary);
  return l;
}

TallyVoucherEntry entry(std::string ledger, std::string amount,
                        support::List<TallyBillAllocation> bills = {}) {
  TallyVoucherEntry e;
  e.ledger = std::move(ledger);
  e.amount = std::move(amount);
  // A leading minus marks the entry as deemed positive: "-10" gives true, "10" false. The test
  // reads e.amount because the parameter has already been moved from.
  e.is_deemed_positive = e.amount.view().starts_with("-");
  e.bills = std::move(bills);
  return e;
}

TallyBillAllocation bill(std::string name, support::Name type, std::string amount) {
  TallyBillAllocation b;
  b.name = std::move(name);
  b.bill_type = std::move(type);
  b.amount = std::move(amount);
  return b;
}

TallyVoucher voucher(std::string guid, std::string type, support::List<TallyVoucherEntry> entries) {
  TallyVoucher v;
  v.guid = std::move(guid);
  v.alter_id = 500;
  v.date = "20240401";
  v.voucher_type = std::move(type);
  v.entries = std::move(entries);
  return v;
}

// Members are initialised in the order they are declared, so the indexes must stay below the lists
// they are built from.
struct Company {
  // Tests pick groups and ledgers by position, such as groups[0] and ledgers[3], so new ones
  // belong at the end.
  std::vector<TallyGroup> groups{
      group("Sundry Debtors", "g-debtors", 3, "Current Assets"),
      group("Current Assets", "g-ca", 2),
      group("Bank Accounts", "g-bank", 4, "Current Assets"),
  };
  std::vector<TallyLedger> ledgers{
      ledger("Acme Traders", "l-acme", "Sundry Debtors", "Sundry Debtors"),
      ledger("HDFC Bank", "l-hdfc", "Bank Accounts"),
      ledger("Cash", "l-cash", "Cash-in-Hand", "Cash-in-Hand"),
      ledger("Sales", "l-sales", "Sales Accounts", "Sales Accounts"),
      ledger("Rent", "l-rent", "Indirect Expenses", "Indirect Expenses"),
      ledger("Beta Supplies", "l-beta", "Sundry Creditors", "Sundry Creditors"),
  };
  // The stock group shares the name "Widget" with the item and comes later. An index that ignored
  // the kind would end up with sg-widget.
  std::vector<TallyStockMaster> stock{
      {.kind = "unit", .name = "Nos", .guid = "u-nos", .alter_id = 5},
      {.kind = "stock_item", .name = "Widget", .guid = "s-widget", .alter_id = 6},
      {.kind = "stock_group", .name = "Widget", .guid = "sg-widget", .alter_id = 7},
  };
  TextIndex ledger_guid = build_ledger_guid_index(ledgers);
  TextIndex ledger_group = build_ledger_group_index(ledgers);
  TextIndex group_guid = build_group_guid_index(groups);
  TextIndex stock_guid = build_stock_item_guid_index(stock);
};

// Every object, at any depth, has its keys in ascending byte order.
void expect_sorted_keys(const Json& value, const std::string& where = "$") {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The first key has no predecessor to compare with. The comparison is strict, so equal
      // neighbours would fail too.
      if (!first) {
        EXPECT_LT(previous, it.key()) << "at " << where;
      }
      previous = it.key();
      first = false;
      expect_sorted_keys(it.value(), where + "." + it.key());
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      expect_sorted_keys(value[i], where + "[" + std::to_string(i) + "]");
    }
  }
}

// Compares the record, written with two-space indents, to its golden file. VQ_UPDATE_GOLDEN=1
// rewrites the file instead (then review the change by eye).
void expect_golden(const Json& record, const std::string& name) {
  // The key order is checked before the update switch is read, so rewriting a golden file still
  // reports unsorted keys.
  expect_sorted_keys(record);
  const std::filesystem::path path = std::filesystem::path(VQ_PUSH_GOLDEN_DIR) / (name + ".json");
  const std::string text = record.dump(2) + "\n";
  if (const char* update = std::getenv("VQ_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion leaves this helper but not the test that called it.
  ASSERT_TRUE(in) << "missing golden file " << path;
  const std::string golden{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, golden) << "record differs from " << path;
}

// ---- Golden records

TEST(CloudRecords, GroupRecordGolden) {
  Company c;
  TallyGroup debtors = c.groups[0];
  // Set on a copy, because group() leaves the primary group absent and the golden record should
  // show it.
  debtors.primary_group = "Current Assets";
  expect_golden(build_group_record(debtors, c.group_guid), "group_record");
}

// Absent values are left out of the record, not written as null, whereas is_deleted is written
// even when false.
TEST(CloudRecords, GroupUnderPrimaryHasNoParent) {
  Company c;
  Json r = build_group_record(c.groups[1], c.group_guid);
  EXPECT_FALSE(r.contains("parent"));
  EXPECT_FALSE(r.contains("parent_guid"));
  EXPECT_FALSE(r.contains("primary_group"));
  EXPECT_EQ(r["is_deleted"], false);
}

TEST(CloudRecords, LedgerRecordGolden) {
  Company c;
  TallyLedger l = c.ledgers[0];
  l.alter_id = 77;
  // Padding, a minus sign and a thousands comma in one value; the opening balance rule gives
  // "1,500.00" on the debit side.
  l.opening_balance = " -1,500.00 ";
  l.gstin = "27AAPFU0939F1ZV";
  l.gst_registration_type = "Regular";
  l.pan = " aapfu0939f ";
  l.email = "accounts@acme.example";
  l.phone = "";  // present but empty stays present
  l.state = "Maharashtra";
  l.address = "12 Mill Road\nPune";
  l.pincode = "411001";
  l.country = "India";
  l.bill_wise = true;        // pulled, never sent
  l.credit_limit = "50000";  // pulled, never sent
  expect_golden(build_ledger_record(l, c.group_guid), "ledger_record");
}

// "Sales Accounts" is not among the pulled groups, so the parent name is sent without a GUID. The
// loop then checks that fields Tally did not supply have no key at all.
TEST(CloudRecords, LedgerParentNotInIndexHasNoParentGuid) {
  Company c;
  Json r = build_ledger_record(c.ledgers[3], c.group_guid);
  EXPECT_EQ(r["parent"], "Sales Accounts");
  EXPECT_FALSE(r.contains("parent_guid"));
  for (const char* key :
       {"opening_balance", "opening_balance_side", "gstin", "pan", "email", "phone", "state",
        "address", "pincode", "country", "gst_registration_type", "bill_wise", "credit_limit"}) {
    EXPECT_FALSE(r.contains(key)) << key;
  }
}

// The builder takes no index, so the parent group goes out by name, without a GUID lookup.
TEST(CloudRecords, StockItemRecordGolden) {
  TallyStockMaster item{.kind = "stock_item",
                        .name = "Widget",
                        .guid = "s-widget",
                        .alter_id = 6,
                        .parent = "Hardware",
                        .base_units = "Nos",
                        .opening_balance = "10 Nos",
                        .gst_type_of_supply = "Goods",
                        .hsn = "8471"};
  expect_golden(build_stock_item_record(item), "stock_item_record");
}

// Covers known and unknown names in one record: "Output IGST" is in no ledger index and "Gadget"
// in no stock index. The entries balance, with -1180 against 1000 and 180.
TEST(CloudRecords, VoucherRecordGolden) {
  Company c;
  TallyVoucher v =
      voucher("v-sale-1", "Sales",
              {entry("Acme Traders", "-1180.00", {bill("INV-1", "New Ref", "-1180.00")}),
               entry("Sales", "1000.00"), entry("Output IGST", "180.00")});
  v.number = "INV-1";
  v.party = "Acme Traders";
  v.narration = "April supply";
  v.reference = "PO-9";
  v.amount = "1180.00";
  v.place_of_supply = "Maharashtra";
  v.country_of_residence = "India";
  v.is_cancelled = true;
  v.entries[0].forex_amount = "-14.20 USD";
  v.entries[0].rate_of_exchange = "83.10";
  v.entries[0].bills[0].forex_amount = "-14.20 USD";
  TallyInventoryEntry item;
  item.stock_item = "Widget";
  item.billed_qty = "10 Nos";
  item.actual_qty = "10 Nos";
  item.rate = "100.00/Nos";
  item.amount = "1000.00";
  item.discount = "0";
  item.hsn = "8471";
  TallyInventoryEntry unknown_item;
  unknown_item.stock_item = "Gadget";
  v.inventory_entries = {item, unknown_item};
  v.is_optional = true;  // pulled, never sent
  // The voucher opens INV-1 itself with a New Ref, so the index leads the allocation back to
  // v-sale-1, its own GUID.
  TextIndex bills = build_bill_index({v});
  expect_golden(build_voucher_record(v, c.ledger_guid, c.ledger_group, c.stock_guid, bills),
                "voucher_record");
}

// The two lists differ when empty: inventory_entries is left out, while entries stays as an empty
// array.
TEST(CloudRecords, VoucherWithoutInventoryOrKnownLedgers) {
  Company c;
  TallyVoucher v = voucher("v-j", "Journal", {entry("Nowhere Ledger", "5.00")});
  Json r = build_voucher_record(v, c.ledger_guid, c.ledger_group, c.stock_guid, {});
  EXPECT_FALSE(r.contains("inventory_entries"));
  ASSERT_EQ(r["entries"].size(), 1u);
  // Comparing the whole object also proves that an unknown ledger adds no GUID key and that an
  // entry without bills adds no allocations.
  EXPECT_EQ(
      r["entries"][0],
      (Json{{"amount", "5.00"}, {"is_deemed_positive", false}, {"ledger", "Nowhere Ledger"}}));
  TallyVoucher empty = voucher("v-e", "Journal", {});
  empty.party = "Stranger";
  Json e = build_voucher_record(empty, c.ledger_guid, c.ledger_group, c.stock_guid, {});
  EXPECT_TRUE(e["entries"].is_array());
  EXPECT_TRUE(e["entries"].empty());
  EXPECT_EQ(e["party"], "Stranger");
  EXPECT_FALSE(e.contains("party_guid"));
}

// ---- Bills

TEST(CloudRecords, BillAllocationsPointAtTheVoucherThatOpenedTheBill) {
  Company c;
  // Upper case on purpose: the type that opens a bill is matched without regard to case.
  TallyVoucher sale =
      voucher("v-sale", "Sales", {entry("Acme Traders", "-100", {bill("B1", "NEW REF", "-100")})});
  // Not "new ref": padded, and another ledger with the same bill name.
  TallyVoucher padded =
      voucher("v-pad", "Sales", {entry("Acme Traders", "-5", {bill("B2", " New Ref", "-5")})});
  TallyVoucher other =
      voucher("v-other", "Sales", {entry("Beta Supplies", "-7", {bill("B1", "New Ref", "-7")})});
  TallyVoucher receipt = voucher(
      "v-rcpt", "Receipt",
      {entry("HDFC Bank", "-100"),
       entry("Acme Traders", "100",
             {bill("B1", "Agst Ref", "100"), bill("B2", "Agst Ref", "5"), bill("B3", {}, "1")})});
  TextIndex bills = build_bill_index({sale, padded, other, receipt});
  // Two keys remain of four vouchers: the padded " New Ref" does not count as opening B2, and the
  // receipt opens nothing. B1 appears under two ledgers because the ledger name is part of the
  // key.
  EXPECT_EQ(bills.size(), 2u);
  EXPECT_EQ(bills.at(bill_key("Acme Traders", "B1")), "v-sale");
  EXPECT_EQ(bills.at(bill_key("Beta Supplies", "B1")), "v-other");
  // Ledger and bill are joined by the byte 0x01. The literal is split because B is a hex digit and
  // would be taken into the escape.
  EXPECT_EQ(bill_key("A", "B"), std::string("A\x01"
                                            "B"));

  // B1 leads to v-sale. B2 has no opening voucher in the index, so it gets no invoice_guid, and B3
  // has no type, so bill_type is left out.
  Json r = build_voucher_record(receipt, c.ledger_guid, c.ledger_group, c.stock_guid, bills);
  const Json& allocations = r["entries"][1]["bill_allocations"];
  ASSERT_EQ(allocations.size(), 3u);
  EXPECT_EQ(allocations[0]["invoice_guid"], "v-sale");
  EXPECT_FALSE(allocations[1].contains("invoice_guid"));
  EXPECT_FALSE(allocations[2].contains("bill_type"));
  EXPECT_FALSE(r["entries"][0].contains("bill_allocations"));

  // A later New Ref of the same ledger and bill replaces the earlier one.
  TallyVoucher again =
      voucher("v-again", "Sales", {entry("Acme Traders", "-1", {bill("B1", "new ref", "-1")})});
  EXPECT_EQ(build_bill_index({sale, again}).at(bill_key("Acme Traders", "B1")), "v-again");
}

// ---- Value rules

TEST(CloudRecords, OpeningBalance) {
  struct Case {
    std::optional<std::string> pulled;
    std::optional<std::string> amount;
    std::string side;
  };
  // The first sign decides the side, and all leading signs are then stripped: "+-+ 12.5" is a
  // credit of 12.5, "--3" a debit of 3. The amount stays text, so the comma in "2,500" survives.
  // Values equal to zero give no balance, and that includes 1e-999, which is too small for a
  // double; 1e999 is too large but not zero, so it is kept.
  const Case cases[] = {
      {"-1500.00", "1500.00", "debit"},
      {"2,500", "2,500", "credit"},
      {"  +-+ 12.5 ", "12.5", "credit"},
      {"--3", "3", "debit"},
      {"nan", "nan", "credit"},
      {"1e999", "1e999", "credit"},
      {"0", {}, ""},
      {"0.00", {}, ""},
      {"-0", {}, ""},
      {"abc", {}, ""},
      {"   ", {}, ""},
      {"-", {}, ""},
      {"1500.00 Dr", {}, ""},
      {"1e-999", {}, ""},
      {std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    auto got = opening_balance_of(c.pulled);
    SCOPED_TRACE(c.pulled.value_or("<absent>"));
    // Fatal, so that a mismatch stops here before either optional is dereferenced.
    ASSERT_EQ(got.has_value(), c.amount.has_value());
    if (got) {
      EXPECT_EQ(got->amount, *c.amount);
      EXPECT_EQ(got->side, c.side);
    }
  }
}

// After trimming and upper-casing, the text must be exactly five letters, four digits and one
// letter. "ABCD51234F" has the right length but a digit in fifth place, so it gives no value.
TEST(CloudRecords, Pan) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"abcde1234f", "ABCDE1234F"},
      {" AbCdE1234z\t", "ABCDE1234Z"},
      {"ABCD1234F", {}},
      {"ABCD51234F", {}},
      {"ABCDE12345", {}},
      {"ABCDE1234FF", {}},
      {"", {}},
      {std::nullopt, {}},
  };
  for (const auto& [pulled, want] : cases) {
    EXPECT_EQ(pan_of(pulled), want) << pulled.value_or("<absent>");
  }
}

// Just the word "services", in either case, makes a service. The singular and the padded form fall
// to product, as does an absent value, since nothing is trimmed here.
TEST(CloudRecords, StockItemType) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"SERVICES", "service"},  {"services", "service"}, {"Service", "product"},
      {" Services", "product"}, {"Goods", "product"},    {std::nullopt, "product"},
  };
  for (const auto& [pulled, want] : cases) {
    EXPECT_EQ(stock_item_type(pulled), want) << pulled.value_or("<absent>");
  }
}

// Eight digits are only split with dashes, so month 13 passes as 2024-13-01, while dates with a
// month name are checked and 30-Feb-24 comes back unchanged. Two-digit years turn at 69: 68 is
// 2068 and 69 is 1969. A three-digit year or seven digits match no form, so the text is returned
// as it came.
TEST(CloudRecords, VoucherDates) {
  const std::pair<std::string, std::string> cases[] = {
      {"20240401", "2024-04-01"},
      {" 20240401 ", "2024-04-01"},
      {"20241301", "2024-13-01"},
      {"01-Apr-24", "2024-04-01"},
      {"1-apr-24", "2024-04-01"},
      {"01-Apr-2024", "2024-04-01"},
      {"15-September-99", "1999-09-15"},
      {"31-Dec-68", "2068-12-31"},
      {"01-Jan-69", "1969-01-01"},
      {"30-Feb-24", "30-Feb-24"},
      {"April 1", "April 1"},
      {"", ""},
      {"2024-04-01", "2024-04-01"},
      {"01-Apr-024", "01-Apr-024"},
      {"2024040", "2024040"},
  };
  for (const auto& [pulled, want] : cases) {
    EXPECT_EQ(normalize_voucher_date(pulled), want) << pulled;
  }
}

// ---- Classification

TEST(CloudRecords, LedgerResourceType) {
  // The primary group is trimmed and wins over the parent: a ledger under Sundry Debtors whose
  // primary group is Current Assets is a plain account. The group name itself is case-sensitive.
  EXPECT_EQ(ledger_resource_type(ledger("a", "1", "Sundry Debtors")), "client");
  EXPECT_EQ(ledger_resource_type(ledger("a", "1", "x", " Sundry Creditors ")), "vendor");
  EXPECT_EQ(ledger_resource_type(ledger("a", "1", "Sundry Debtors", "Current Assets")), "account");
  EXPECT_EQ(ledger_resource_type(ledger("a", "1", "sundry debtors")), "account");
  EXPECT_EQ(ledger_resource_type(ledger("a", "1", "")), "account");
}

// The whole name has to match, ignoring case and outer spaces; anything else becomes a journal.
// "Sales GST" is therefore no sale, and two spaces inside "Credit  Note" are enough to miss.
TEST(CloudRecords, CanonicalVoucherKind) {
  const std::tuple<std::string, std::string_view, std::string_view> cases[] = {
      {"Sales", "sales_invoice", "sales"},           {"  sALES ", "sales_invoice", "sales"},
      {"Purchase", "purchase_invoice", "purchase"},  {"Receipt", "invoice_payment", "receipt"},
      {"PAYMENT", "invoice_payment", "payment"},     {"Contra", "journal_entry", "contra"},
      {"Debit Note", "debit_note", "debit_note"},    {"credit note", "credit_note", "credit_note"},
      {"Sales Invoice", "journal_entry", "journal"}, {"Sales GST", "journal_entry", "journal"},
      {"Credit  Note", "journal_entry", "journal"},  {"", "journal_entry", "journal"},
  };
  for (const auto& [name, type, subtype] : cases) {
    EXPECT_EQ(canonical_voucher_kind(name), (RecordKind{type, subtype})) << name;
  }
}

// A receipt or payment counts as an invoice payment when one entry is on a bank or cash ledger and
// a bill is settled or opened. If either is missing it becomes a journal entry.
TEST(CloudRecords, ClassifyReceiptsAndPayments) {
  Company c;
  const RecordKind journal{"journal_entry", "journal"};
  const RecordKind receipt{"invoice_payment", "receipt"};
  const RecordKind payment{"invoice_payment", "payment"};
  struct Case {
    const char* what;
    TallyVoucher v;
    RecordKind want;
  };
  // The first case has a bank ledger but an On Account bill; the fourth has a New Ref bill but
  // neither bank nor cash. Padding around "agst ref" is accepted here, unlike in the bill index.
  // "Mystery" has no known group, so it cannot count as a bank.
  const Case cases[] = {
      {"bank receipt on account",
       voucher("1", "Receipt",
               {entry("HDFC Bank", "-10"),
                entry("Acme Traders", "10", {bill("x", "On Account", "10")})}),
       journal},
      {"bank receipt against a bill",
       voucher("2", "Receipt",
               {entry("HDFC Bank", "-10"),
                entry("Acme Traders", "10", {bill("x", " agst ref ", "10")})}),
       receipt},
      {"cash payment opening a bill",
       voucher("3", "Payment",
               {entry("Cash", "10"), entry("Beta Supplies", "-10", {bill("y", "New Ref", "-10")})}),
       payment},
      {"payment through a creditor and an expense only",
       voucher("4", "Payment",
               {entry("Rent", "10"), entry("Beta Supplies", "-10", {bill("y", "New Ref", "-10")})}),
       journal},
      {"receipt without entries", voucher("5", "Receipt", {}), journal},
      {"receipt through an unknown ledger",
       voucher("6", "Receipt", {entry("Mystery", "-1", {bill("z", "Agst Ref", "1")})}), journal},
      {"sales stays sales", voucher("7", "Sales", {}), RecordKind{"sales_invoice", "sales"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(classify_voucher(k.v, c.ledger_group), k.want) << k.what;
  }
}

// ---- Indexes

TEST(CloudRecords, IndexesTakeTheLaterEntryAndExactNames) {
  // For a repeated name the later ledger wins in both indexes, so "Cash" gives "new" and its
  // primary group. Names are compared exactly: "cash" is a separate entry and "Cash " is not
  // found.
  std::vector<TallyLedger> ledgers{ledger("Cash", "old", "Cash-in-Hand"),
                                   ledger("Cash", "new", "Cash-in-Hand", "Current Assets"),
                                   ledger("cash", "lower", "")};
  TextIndex guid = build_ledger_guid_index(ledgers);
  TextIndex group = build_ledger_group_index(ledgers);
  EXPECT_EQ(guid.at("Cash"), "new");
  EXPECT_EQ(guid.at("cash"), "lower");
  EXPECT_EQ(group.at("Cash"), "Current Assets");
  EXPECT_EQ(group.at("cash"), "");  // parent fallback, even when empty
  EXPECT_FALSE(guid.contains("Cash "));

  Company c;
  EXPECT_EQ(c.stock_guid.size(), 1u);  // units and stock groups are not stock items
  EXPECT_EQ(c.stock_guid.at("Widget"), "s-widget");
}

// ---- Account group order

TEST(CloudRecords, GroupDepthAndParentsFirst) {
  // Depth counts the steps up through named parents. A parent that was not pulled still counts as
  // one, so Orphan has depth 1, while a name missing from the map has depth 0.
  std::vector<TallyGroup> groups{group("Leaf", "g4", 1, "Middle"), group("Middle", "g3", 1, "Top"),
                                 group("Top", "g1", 1), group("Orphan", "g5", 1, "Not Pulled"),
                                 group("Other Top", "g2", 1)};
  GroupsByName by_name;
  // The map points into the vector, which must not grow or be reordered while the map is in use.
  for (const auto& g : groups) by_name.emplace(g.name, &g);
  EXPECT_EQ(group_depth("Top", by_name), 0u);
  EXPECT_EQ(group_depth("Middle", by_name), 1u);
  EXPECT_EQ(group_depth("Leaf", by_name), 2u);
  EXPECT_EQ(group_depth("Orphan", by_name), 1u);
  EXPECT_EQ(group_depth("Unknown", by_name), 0u);
  // The optional limit caps the walk: Leaf has depth 2 but reports 1.
  EXPECT_EQ(group_depth("Leaf", by_name, 1), 1u);

  std::vector<std::string> names;
  for (const auto& g : order_groups_parents_first(groups)) names.push_back(g.name);
  // Groups are sorted by depth, and equals keep their pull order: Top and Other Top at 0, Middle
  // and Orphan at 1, Leaf at 2.
  EXPECT_EQ(names, (std::vector<std::string>{"Top", "Other Top", "Middle", "Orphan", "Leaf"}));
}

// A and B are each other's parent and Self is its own, so without the limit the walk would not
// end. All three get the limit as depth and sort after Top, in the order they were pulled.
TEST(CloudRecords, GroupCycleEndsAtTheLimitAndKeepsPullOrder) {
  std::vector<TallyGroup> groups{group("B", "gb", 1, "A"), group("A", "ga", 1, "B"),
                                 group("Self", "gs", 1, "Self"), group("Top", "gt", 1)};
  GroupsByName by_name;
  for (const auto& g : groups) by_name.emplace(g.name, &g);
  EXPECT_EQ(group_depth("A", by_name), kGroupDepthLimit);
  EXPECT_EQ(group_depth("B", by_name), kGroupDepthLimit);
  EXPECT_EQ(group_depth("Self", by_name), kGroupDepthLimit);
  std::vector<std::string> names;
  for (const auto& g : order_groups_parents_first(groups)) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Top", "B", "A", "Self"}));
}

TEST(CloudRecords, DeepChainStopsAtTheLimit) {
  std::vector<TallyGroup> groups;
  for (int i = 0; i < 200; ++i) {
    groups.push_back(group("G" + std::to_string(i), "g" + std::to_string(i), i,
                           i == 0 ? std::nullopt : std::optional("G" + std::to_string(i - 1))));
  }
  // Filled after the loop above has finished, because a growing vector would move its elements and
  // leave these pointers dangling.
  GroupsByName by_name;
  for (const auto& g : groups) by_name.emplace(g.name, &g);
  EXPECT_EQ(group_depth("G63", by_name), 63u);
  // G199 has 199 ancestors but is cut to 64, while G63 with 63 still gets its true depth.
  EXPECT_EQ(group_depth("G199", by_name), 64u);
  EXPECT_EQ(order_groups_parents_first(groups).front().name, "G0");
}

// ---- Refresh

TEST(CloudRecords, RefreshRebuildsLedgersAndGroupsInPlace) {
  // Fresh ledgers and groups are looked up by GUID, and a match is built anew from them, not
  // merged with the stored record.
  Company c;
  std::unordered_map<std::string, TallyLedger> ledgers;
  TallyLedger acme = c.ledgers[0];
  acme.alter_id = 900;
  acme.parent = "Sundry Creditors";  // moved group: rebuilt, not regrouped
  acme.primary_group = "Sundry Creditors";
  ledgers.emplace(acme.guid, acme);
  std::unordered_map<std::string, TallyGroup> groups;
  TallyGroup debtors = c.groups[0];
  debtors.alter_id = 950;
  groups.emplace(debtors.guid, debtors);

  // Mixes two records that match with ones that cannot: a numeric GUID, a bare number, no GUID and
  // an unknown GUID. Those four must come back untouched in their places.
  Json stored = Json::array({Json{{"guid", "l-acme"}, {"name", "stale"}}, Json{{"guid", 5}}, 7,
                             Json{{"name", "no guid"}}, Json{{"guid", "g-debtors"}},
                             Json{{"guid", "unknown"}, {"x", 1}}});
  RefreshedRecords r = refresh_master_records(stored, ledgers, groups, c.group_guid);
  ASSERT_EQ(r.records.size(), stored.size());
  EXPECT_EQ(r.records[0], build_ledger_record(acme, c.group_guid));
  EXPECT_EQ(r.records[4], build_group_record(debtors, c.group_guid));
  for (std::size_t i : {1u, 2u, 3u, 5u}) EXPECT_EQ(r.records[i], stored[i]) << i;
  // The highest AlterID among the rebuilt records, here the larger of 900 and 950.
  EXPECT_EQ(r.max_alterid, 950);
}

TEST(CloudRecords, RefreshOfVouchersChangesNothing) {
  Company c;
  Json stored = Json::array();
  stored.push_back(build_voucher_record(voucher("v1", "Sales", {}), c.ledger_guid, c.ledger_group,
                                        c.stock_guid, {}));
  std::unordered_map<std::string, TallyLedger> ledgers{{"l-acme", c.ledgers[0]}};
  RefreshedRecords r = refresh_master_records(stored, ledgers, {}, c.group_guid);
  EXPECT_EQ(r.records, stored);
  // Zero means that nothing was rebuilt.
  EXPECT_EQ(r.max_alterid, 0);
  // Input that is not an array is handed back as it is, even though its GUID would match a fresh
  // ledger.
  RefreshedRecords not_array = refresh_master_records(Json{{"guid", "l-acme"}}, ledgers, {}, {});
  EXPECT_EQ(not_array.records, (Json{{"guid", "l-acme"}}));
  EXPECT_EQ(not_array.max_alterid, 0);
}

TEST(CloudRecords, SameInputGivesTheSameBytes) {
  Company c;
  TallyVoucher v =
      voucher("v", "Receipt",
              {entry("HDFC Bank", "-1"), entry("Acme Traders", "1", {bill("b", "Agst Ref", "1")})});
  const std::string once =
      build_voucher_record(v, c.ledger_guid, c.ledger_group, c.stock_guid, {}).dump();
  // A second company makes new indexes from the same data, so the output may not depend on one
  // particular index object.
  Company again;
  EXPECT_EQ(
      build_voucher_record(v, again.ledger_guid, again.ledger_group, again.stock_guid, {}).dump(),
      once);
}

// Type and subtype are looked up as a pair: "account" and "client" are both valid types, but
// together they name no group and have no position.
TEST(CloudRecords, GroupPositions) {
  EXPECT_EQ(record_group_position({"account", "account"}), 0u);
  EXPECT_EQ(record_group_position({"invoice_payment", "payment"}), 11u);
  EXPECT_EQ(record_group_position({"journal_entry", "contra"}), 6u);
  EXPECT_EQ(record_group_position({"account", "client"}), std::nullopt);
}

}  // namespace
}  // namespace vq::app::push
