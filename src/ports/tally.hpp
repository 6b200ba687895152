#pragma once
// The Tally gateway port: every value that crosses it, its error and the operations.
//
// Records pulled from Tally carry Tally's texts uninterpreted (amounts, quantities, rates and dates
// as Tally wrote them); only AlterIDs are parsed, and a missing or non-decimal AlterID is 0.
// Records written into Tally
// (`TallyVoucherDraft` and its parts) carry decimal rupee amounts.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/compact_text.hpp"
#include "support/list.hpp"
#include "support/record.hpp"

namespace vq::ports {

// ---- Product, company, marks, diagnostics -------------------------------------------------------

enum class TallyProduct { Prime, Erp9, Unknown };

// The product's text in log events ("Prime", "Erp9", "Unknown"); command results use the EnumNames
// form.
inline const char* product_log_name(TallyProduct p) {
  switch (p) {
    case TallyProduct::Prime:
      return "Prime";
    case TallyProduct::Erp9:
      return "Erp9";
    case TallyProduct::Unknown:
      break;
  }
  return "Unknown";
}

struct TallyProbe {
  std::optional<std::string> banner;   // first 200 characters of the trimmed root answer
  std::optional<std::string> company;  // the open company's name
  bool installed = false;
  bool running = false;
  bool odbc_enabled = false;
  bool port_reachable = false;
  TallyProduct product = TallyProduct::Unknown;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("banner", &TallyProbe::banner),
                      field("company", &TallyProbe::company),
                      field("installed", &TallyProbe::installed),
                      field("running", &TallyProbe::running),
                      field("odbc_enabled", &TallyProbe::odbc_enabled),
                      field("port_reachable", &TallyProbe::port_reachable),
                      field("product", &TallyProbe::product)};
  }
};

struct TallyCompany {
  std::string name;  // never empty
  std::optional<std::string> guid;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("name", &TallyCompany::name), field("guid", &TallyCompany::guid)};
  }
};

struct TallyCompanyProfile {
  std::string name;
  std::optional<std::string> guid;
  std::optional<std::string> gstin;
  std::optional<std::string> address;
  std::optional<std::string> city;  // never filled from Tally
  std::optional<std::string> state;
  std::optional<std::string> pincode;
  std::optional<std::string> country;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("name", &TallyCompanyProfile::name),
                      field("guid", &TallyCompanyProfile::guid),
                      field("gstin", &TallyCompanyProfile::gstin),
                      field("address", &TallyCompanyProfile::address),
                      field("city", &TallyCompanyProfile::city),
                      field("state", &TallyCompanyProfile::state),
                      field("pincode", &TallyCompanyProfile::pincode),
                      field("country", &TallyCompanyProfile::country)};
  }
};

// 0 means "not available".
struct MaxAlterIds {
  std::int64_t master = 0;   // Tally's AltMstId
  std::int64_t voucher = 0;  // Tally's AltVchId

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("master", &MaxAlterIds::master),
                      field("voucher", &MaxAlterIds::voucher)};
  }
  friend bool operator==(const MaxAlterIds&, const MaxAlterIds&) = default;
};

struct DiagStep {
  std::string name;
  bool ok = false;
  std::string detail;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("name", &DiagStep::name), field("ok", &DiagStep::ok),
                      field("detail", &DiagStep::detail)};
  }
};

struct TallyDiagnostics {
  TallyProduct product = TallyProduct::Unknown;
  std::optional<std::string> banner;
  std::vector<DiagStep> steps;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("product", &TallyDiagnostics::product),
                      field("banner", &TallyDiagnostics::banner),
                      field("steps", &TallyDiagnostics::steps)};
  }
};

// ---- Pulled masters -----------------------------------------------------------------------------

struct TallyLedger {
  std::string name;  // never empty
  std::string guid;  // never empty
  std::int64_t alter_id = 0;
  std::string parent;  // empty when Tally gave none
  std::optional<std::string> primary_group;
  std::optional<std::string> opening_balance;
  std::optional<std::string> gstin;
  std::optional<std::string> pan;
  std::optional<std::string> state;
  std::optional<std::string> country;
  std::optional<std::string> gst_registration_type;
  std::optional<bool> bill_wise;
  std::optional<std::string> credit_limit;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> pincode;
  bool is_deleted = false;

  static constexpr auto fields() {
    using support::field;
    using T = TallyLedger;
    return std::tuple{field("name", &T::name),
                      field("guid", &T::guid),
                      field("alter_id", &T::alter_id),
                      field("parent", &T::parent),
                      field("primary_group", &T::primary_group),
                      field("opening_balance", &T::opening_balance),
                      field("gstin", &T::gstin),
                      field("pan", &T::pan),
                      field("state", &T::state),
                      field("country", &T::country),
                      field("gst_registration_type", &T::gst_registration_type),
                      field("bill_wise", &T::bill_wise),
                      field("credit_limit", &T::credit_limit),
                      field("email", &T::email),
                      field("phone", &T::phone),
                      field("address", &T::address),
                      field("pincode", &T::pincode),
                      field("is_deleted", &T::is_deleted)};
  }
  friend bool operator==(const TallyLedger&, const TallyLedger&) = default;
};

struct TallyGroup {
  std::string name;  // never empty
  std::string guid;  // never empty
  std::int64_t alter_id = 0;
  std::optional<std::string> parent;  // absent directly under Tally's primary level
  std::optional<std::string> primary_group;
  bool is_deleted = false;

  static constexpr auto fields() {
    using support::field;
    using T = TallyGroup;
    return std::tuple{field("name", &T::name),
                      field("guid", &T::guid),
                      field("alter_id", &T::alter_id),
                      field("parent", &T::parent),
                      field("primary_group", &T::primary_group),
                      field("is_deleted", &T::is_deleted)};
  }
  friend bool operator==(const TallyGroup&, const TallyGroup&) = default;
};

// A unit, stock group or stock item; `kind` is exactly "unit", "stock_group" or "stock_item".
struct TallyStockMaster {
  std::string kind;
  std::string name;  // never empty
  std::string guid;  // never empty
  std::int64_t alter_id = 0;
  std::optional<std::string> parent;
  std::optional<std::string> base_units;
  std::optional<std::string> opening_balance;
  std::optional<std::string> gst_type_of_supply;
  std::optional<std::string> hsn;
  bool is_deleted = false;

  static constexpr auto fields() {
    using support::field;
    using T = TallyStockMaster;
    return std::tuple{field("kind", &T::kind),
                      field("name", &T::name),
                      field("guid", &T::guid),
                      field("alter_id", &T::alter_id),
                      field("parent", &T::parent),
                      field("base_units", &T::base_units),
                      field("opening_balance", &T::opening_balance),
                      field("gst_type_of_supply", &T::gst_type_of_supply),
                      field("hsn", &T::hsn),
                      field("is_deleted", &T::is_deleted)};
  }
  friend bool operator==(const TallyStockMaster&, const TallyStockMaster&) = default;
};

// ---- Pulled vouchers ----------------------------------------------------------------------------
//
// A company's vouchers come by the hundred thousand, so their records are compact: a text that is
// empty when Tally gave none (or only white space) is a `Text`, and the names that repeat from
// voucher to voucher (voucher types, parties, ledgers, stock items, bill types, states) are
// `Name`s, held once. Neither has an absent state of its own: in a pulled record an absent text
// and an empty one mean the same.

struct TallyBillAllocation {
  support::Text name;  // never empty
  support::Name bill_type;
  support::Text amount;
  support::Text forex_amount;

  static constexpr auto fields() {
    using support::field;
    using T = TallyBillAllocation;
    return std::tuple{field("name", &T::name), field("bill_type", &T::bill_type),
                      field("amount", &T::amount), field("forex_amount", &T::forex_amount)};
  }
  friend bool operator==(const TallyBillAllocation&, const TallyBillAllocation&) = default;
};

struct TallyVoucherEntry {
  support::Name ledger;  // never empty
  bool is_deemed_positive = false;
  support::Text amount;  // with its sign
  support::Text forex_amount;
  support::Text rate_of_exchange;
  support::List<TallyBillAllocation> bills;

  static constexpr auto fields() {
    using support::field;
    using T = TallyVoucherEntry;
    return std::tuple{field("ledger", &T::ledger),
                      field("is_deemed_positive", &T::is_deemed_positive),
                      field("amount", &T::amount),
                      field("forex_amount", &T::forex_amount),
                      field("rate_of_exchange", &T::rate_of_exchange),
                      field("bills", &T::bills)};
  }
  friend bool operator==(const TallyVoucherEntry&, const TallyVoucherEntry&) = default;
};

struct TallyInventoryEntry {
  support::Name stock_item;  // never empty
  support::Text billed_qty;
  support::Text actual_qty;
  support::Text rate;
  support::Text amount;
  support::Text discount;
  support::Name hsn;

  static constexpr auto fields() {
    using support::field;
    using T = TallyInventoryEntry;
    return std::tuple{field("stock_item", &T::stock_item),
                      field("billed_qty", &T::billed_qty),
                      field("actual_qty", &T::actual_qty),
                      field("rate", &T::rate),
                      field("amount", &T::amount),
                      field("discount", &T::discount),
                      field("hsn", &T::hsn)};
  }
  friend bool operator==(const TallyInventoryEntry&, const TallyInventoryEntry&) = default;
};

struct TallyVoucher {
  support::GuidText guid;  // never empty; inline, not a heap block per voucher
  std::int64_t alter_id = 0;
  support::Text date;          // as Tally wrote it
  support::Name voucher_type;  // never empty
  support::Text number;
  support::Name party;
  support::Text narration;
  support::Text reference;
  support::Text amount;
  support::Name place_of_supply;
  support::Name country_of_residence;
  bool is_cancelled = false;
  bool is_optional = false;
  support::List<TallyVoucherEntry> entries;
  support::List<TallyInventoryEntry> inventory_entries;

  static constexpr auto fields() {
    using support::field;
    using T = TallyVoucher;
    return std::tuple{field("guid", &T::guid),
                      field("alter_id", &T::alter_id),
                      field("date", &T::date),
                      field("voucher_type", &T::voucher_type),
                      field("number", &T::number),
                      field("party", &T::party),
                      field("narration", &T::narration),
                      field("reference", &T::reference),
                      field("amount", &T::amount),
                      field("place_of_supply", &T::place_of_supply),
                      field("country_of_residence", &T::country_of_residence),
                      field("is_cancelled", &T::is_cancelled),
                      field("is_optional", &T::is_optional),
                      field("entries", &T::entries),
                      field("inventory_entries", &T::inventory_entries)};
  }
  friend bool operator==(const TallyVoucher&, const TallyVoucher&) = default;
};

// A voucher export is read into these records whole; at these sizes the records of an answer stay
// well below the size of its XML (a voucher of two entries and an item takes about 1.5 KB of XML).
// A field added here grows every voucher and entry read.
// The voucher's GUID is held inline (48 bytes, not 16 and a heap block of its own): a block per
// voucher cost more time and memory than the wider record.
static_assert(sizeof(TallyVoucher) <= 208);
static_assert(sizeof(TallyVoucherEntry) <= 80);
static_assert(sizeof(TallyBillAllocation) <= 56);
static_assert(sizeof(TallyInventoryEntry) <= 96);

// ---- Written into Tally -------------------------------------------------------------------------

enum class VoucherDirection { Purchase, Sales };

// "Purchase" or "Sales": the log text and the voucher type written into Tally.
inline const char* direction_name(VoucherDirection d) {
  return d == VoucherDirection::Purchase ? "Purchase" : "Sales";
}

struct ExpenseLeg {
  std::string ledger;
  std::string group;  // empty: the direction's default group
  double amount = 0;
  std::optional<std::string> hsn;  // not written by the voucher import

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("ledger", &ExpenseLeg::ledger), field("group", &ExpenseLeg::group),
                      field("amount", &ExpenseLeg::amount), field("hsn", &ExpenseLeg::hsn)};
  }
  friend bool operator==(const ExpenseLeg&, const ExpenseLeg&) = default;
};

struct InventoryLine {
  std::string stock_item;
  std::string unit;  // empty: "Nos"
  std::optional<std::string> hsn;
  double qty = 0;
  double amount = 0;  // rupees; the rate is amount / qty
  std::string ledger;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("stock_item", &InventoryLine::stock_item),
                      field("unit", &InventoryLine::unit),
                      field("hsn", &InventoryLine::hsn),
                      field("qty", &InventoryLine::qty),
                      field("amount", &InventoryLine::amount),
                      field("ledger", &InventoryLine::ledger)};
  }
  friend bool operator==(const InventoryLine&, const InventoryLine&) = default;
};

struct TallyVoucherDraft {
  std::string company;
  std::string remote_id;  // blank: the voucher gets no remote identifier
  VoucherDirection direction = VoucherDirection::Purchase;
  std::string date;  // "YYYY-MM-DD"
  std::string voucher_number;
  std::string party_ledger;
  std::optional<std::string> party_gstin;
  std::optional<std::string> place_of_supply;
  std::optional<std::string> narration;
  std::vector<ExpenseLeg> lines;
  std::vector<InventoryLine> inventory;
  double taxable = 0;  // carried by the lines; not written by itself
  double cgst = 0;
  double sgst = 0;
  double igst = 0;
  double round_off = 0;
  double total = 0;  // the party's amount

  friend bool operator==(const TallyVoucherDraft&, const TallyVoucherDraft&) = default;
};

struct PartyLedgerDraft {
  std::string name;
  std::optional<std::string> gstin;
  std::optional<std::string> pan;
  std::optional<std::string> address;
  std::optional<std::string> state;
  std::optional<std::string> pincode;
  std::optional<std::string> country;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::string group;  // "Sundry Creditors" for a vendor, "Sundry Debtors" for a client

  static constexpr auto fields() {
    using support::field;
    using T = PartyLedgerDraft;
    return std::tuple{field("name", &T::name),       field("gstin", &T::gstin),
                      field("pan", &T::pan),         field("address", &T::address),
                      field("state", &T::state),     field("pincode", &T::pincode),
                      field("country", &T::country), field("phone", &T::phone),
                      field("email", &T::email),     field("group", &T::group)};
  }
  friend bool operator==(const PartyLedgerDraft&, const PartyLedgerDraft&) = default;
};

struct VoucherDeleteRequest {
  std::string remote_id;  // an empty one is refused
  std::string voucher_type;
  std::string date;  // "YYYY-MM-DD"; left out of the request when empty

  friend bool operator==(const VoucherDeleteRequest&, const VoucherDeleteRequest&) = default;
};

// ---- Error --------------------------------------------------------------------------------------

struct TallyError {
  enum Kind { Unreachable, Tally, Xml, Network, Busy };
  Kind kind = Unreachable;
  std::string message;  // Tally, Xml and Network only

  // The user's text. Unreachable names the default address whatever the client was configured with.
  std::string display() const {
    switch (kind) {
      case Unreachable:
        return "Tally not reachable on 127.0.0.1:9000";
      case Tally:
        return "Tally responded with an error: " + message;
      case Xml:
        return "XML parse error: " + message;
      case Network:
        return "Network error: " + message;
      case Busy:
        return "Tally is busy \u2014 try again shortly";
    }
    return {};
  }

  // The variant and its message, for logs and test failures.
  std::string debug() const {
    switch (kind) {
      case Unreachable:
        return "Unreachable";
      case Tally:
        return "Tally(" + support::Json(message).dump() + ")";
      case Xml:
        return "Xml(" + support::Json(message).dump() + ")";
      case Network:
        return "Network(" + support::Json(message).dump() + ")";
      case Busy:
        return "Busy";
    }
    return {};
  }

  friend bool operator==(const TallyError&, const TallyError&) = default;
};

// ---- Port ---------------------------------------------------------------------------------------

using CalendarDate = std::chrono::year_month_day;

// Tally's XML gateway on the loopback interface. A company argument is a `TallyCompany::name`.
// Every operation blocks until Tally answered or its time limit passed; implementations are safe to
// call from several threads at once.
class TallyGateway {
 public:
  virtual ~TallyGateway() = default;

  // Which Tally answers on the gateway: the product told by its banner, and the open company's
  // name.
  virtual std::expected<TallyProbe, TallyError> detect_product() = 0;
  // The distinct names of the loaded companies, in Tally's order.
  virtual std::expected<std::vector<std::string>, TallyError> list_companies() = 0;
  // The company open in Tally (name and GUID); absent when no company is open.
  virtual std::expected<std::optional<TallyCompany>, TallyError> current_company() = 0;
  // The open company's particulars (GSTIN, state, address); absent when no company is open.
  virtual std::expected<std::optional<TallyCompanyProfile>, TallyError> company_profile() = 0;
  // The open company's books-beginning date; absent when Tally does not give one.
  virtual std::expected<std::optional<CalendarDate>, TallyError> books_begin() {
    return std::optional<CalendarDate>{};
  }
  // The open company's highest master and voucher AlterIDs.
  virtual std::expected<MaxAlterIds, TallyError> max_alter_ids() { return MaxAlterIds{}; }
  // A step-by-step check of the gateway; never fails (a failed step is part of the answer).
  virtual TallyDiagnostics diagnostics() { return TallyDiagnostics{}; }
  // The company's ledgers whose AlterID is above `since`, or all of them.
  virtual std::expected<std::vector<TallyLedger>, TallyError> pull_masters_since(
      const std::string& company, std::optional<std::int64_t> since) = 0;
  // The company's inventory masters, whole: units, then stock groups, then stock items.
  virtual std::expected<std::vector<TallyStockMaster>, TallyError> pull_inventory(
      const std::string& company) = 0;
  // The company's account groups, whole.
  virtual std::expected<std::vector<TallyGroup>, TallyError> pull_groups(
      const std::string& company) = 0;
  // Not called anywhere; the client answers "pull_ledgers not implemented yet".
  virtual std::expected<std::vector<TallyLedger>, TallyError> pull_ledgers() = 0;
  // Not called anywhere; the client answers "pull_vouchers not implemented yet".
  virtual std::expected<std::vector<TallyVoucher>, TallyError> pull_vouchers(CalendarDate from,
                                                                             CalendarDate to) = 0;
  // The company's vouchers dated from `from` to `to`, both included.
  virtual std::expected<std::vector<TallyVoucher>, TallyError> pull_vouchers_between(
      const std::string& company, CalendarDate from, CalendarDate to) = 0;
  // Not called anywhere; the client answers "push_voucher not implemented yet".
  virtual std::expected<void, TallyError> push_voucher(const TallyVoucherDraft& draft) = 0;
  // Creates the voucher, and the masters it needs, in `draft.company`; fails when Tally refuses
  // any of it.
  virtual std::expected<void, TallyError> import_voucher(const TallyVoucherDraft& draft) = 0;
  // Creates a party ledger in the company. The default refuses: not every gateway can.
  virtual std::expected<void, TallyError> import_party_ledger(const std::string& company,
                                                              const PartyLedgerDraft& draft) {
    (void)company;
    (void)draft;
    return std::unexpected(
        TallyError{TallyError::Tally, "party-ledger import is not supported by this gateway"});
  }
  // Deletes the company's voucher of that remote identifier; answers whether Tally reported one
  // deleted. The default refuses: not every gateway can.
  virtual std::expected<bool, TallyError> delete_voucher(const std::string& company,
                                                         const VoucherDeleteRequest& request) {
    (void)company;
    (void)request;
    return std::unexpected(
        TallyError{TallyError::Tally, "voucher delete is not supported by this gateway"});
  }
};

}  // namespace vq::ports

namespace vq::support {

template <>
struct EnumNames<vq::ports::TallyProduct> {
  static constexpr std::array<std::pair<vq::ports::TallyProduct, const char*>, 3> values{{
      {vq::ports::TallyProduct::Prime, "prime"},
      {vq::ports::TallyProduct::Erp9, "erp9"},
      {vq::ports::TallyProduct::Unknown, "unknown"},
  }};
};

template <>
struct EnumNames<vq::ports::VoucherDirection> {
  static constexpr std::array<std::pair<vq::ports::VoucherDirection, const char*>, 2> values{{
      {vq::ports::VoucherDirection::Purchase, "Purchase"},
      {vq::ports::VoucherDirection::Sales, "Sales"},
  }};
};

}  // namespace vq::support
