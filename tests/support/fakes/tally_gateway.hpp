/*
 * Stands in for the Tally port in tests by routing each port operation to its own scripted object.
 * A call goes to the member of `on` with the same name, which copies the arguments into its record
 * and then answers from its queue, its standing answer or its fallback. Where an override asks
 * `takes_port_default` first, the test can have the port's own body run instead. The scripted
 * objects share no state, so scripting one operation leaves the others unscripted.
 */
#pragma once
// The Tally gateway port, scripted per operation. Every call is recorded; an unscripted call fails
// the test. One member of `on` per operation of the port, in the port's order.

#include "ports/tally.hpp"
#include "support/fakes/scripted.hpp"

namespace vq::test {

class FakeTallyGateway final : public ports::TallyGateway {
 public:
  // Must name the same types as the port's return types, or the overrides below do not compile.
  // `returns({})` means plain success for `Result<void>`, but success holding an empty optional
  // for `Result<std::optional<...>>`.
  template <class T>
  using Result = std::expected<T, ports::TallyError>;

  struct Script {
    // Static, and called once per member below, so each scripted object keeps its own copy of the
    // error. A test of how code handles `Network` has to script that error itself, because the
    // fallback also fails the test.
    static ports::TallyError unscripted() {
      return ports::TallyError{ports::TallyError::Network, "unscripted call"};
    }

    Scripted<Result<ports::TallyProbe>()> detect_product{"TallyGateway::detect_product",
                                                         unscripted()};
    Scripted<Result<std::vector<std::string>>()> list_companies{"TallyGateway::list_companies",
                                                                unscripted()};
    // Three outcomes can be scripted here: an error, success with an empty optional, and success
    // with a company.
    Scripted<Result<std::optional<ports::TallyCompany>>()> current_company{
        "TallyGateway::current_company", unscripted()};
    Scripted<Result<std::optional<ports::TallyCompanyProfile>>()> company_profile{
        "TallyGateway::company_profile", unscripted()};
    Scripted<Result<std::optional<ports::CalendarDate>>()> books_begin{"TallyGateway::books_begin",
                                                                       unscripted()};
    Scripted<Result<ports::MaxAlterIds>()> max_alter_ids{"TallyGateway::max_alter_ids",
                                                         unscripted()};
    // Returns a plain value, not a `Result`, so the error passed here is ignored. An unscripted
    // call fails the test and yields a value-initialised `TallyDiagnostics{}`.
    Scripted<ports::TallyDiagnostics()> diagnostics{"TallyGateway::diagnostics", unscripted()};
    // Recorded as a (company, since) tuple. After a call with no `since`,
    // `std::get<1>(on.pull_masters_since.last())` is an empty optional, which a test can tell
    // apart from 0.
    Scripted<Result<std::vector<ports::TallyLedger>>(const std::string&,
                                                     std::optional<std::int64_t>)>
        pull_masters_since{"TallyGateway::pull_masters_since", unscripted()};
    Scripted<Result<std::vector<ports::TallyStockMaster>>(const std::string&)> pull_inventory{
        "TallyGateway::pull_inventory", unscripted()};
    Scripted<Result<std::vector<ports::TallyGroup>>(const std::string&)> pull_groups{
        "TallyGateway::pull_groups", unscripted()};
    Scripted<Result<std::vector<ports::TallyLedger>>()> pull_ledgers{"TallyGateway::pull_ledgers",
                                                                     unscripted()};
    Scripted<Result<std::vector<ports::TallyVoucher>>(ports::CalendarDate, ports::CalendarDate)>
        pull_vouchers{"TallyGateway::pull_vouchers", unscripted()};
    Scripted<Result<std::vector<ports::TallyVoucher>>(const std::string&, ports::CalendarDate,
                                                      ports::CalendarDate)>
        pull_vouchers_between{"TallyGateway::pull_vouchers_between", unscripted()};
    Scripted<Result<void>(const ports::TallyVoucherDraft&)> push_voucher{
        "TallyGateway::push_voucher", unscripted()};
    Scripted<Result<void>(const ports::TallyVoucherDraft&)> import_voucher{
        "TallyGateway::import_voucher", unscripted()};
    Scripted<Result<void>(const std::string&, const ports::PartyLedgerDraft&)> import_party_ledger{
        "TallyGateway::import_party_ledger", unscripted()};
    // `returns(false)` is a successful answer that holds false. It differs from an error, so check
    // `has_value()` and the held bool separately.
    Scripted<Result<bool>(const std::string&, const ports::VoucherDeleteRequest&)> delete_voucher{
        "TallyGateway::delete_voucher", unscripted()};
  };
  // Public so that the test can script and inspect it. `Scripted` deletes its copy constructor, so
  // the fake cannot be copied or moved and has to be shared by reference or pointer.
  Script on;

  Result<ports::TallyProbe> detect_product() override { return on.detect_product(); }
  Result<std::vector<std::string>> list_companies() override { return on.list_companies(); }
  Result<std::optional<ports::TallyCompany>> current_company() override {
    return on.current_company();
  }
  Result<std::optional<ports::TallyCompanyProfile>> company_profile() override {
    return on.company_profile();
  }
  // `takes_port_default` records the call only when it returns true, and `operator()` records it
  // otherwise, so each call is counted once. The qualified name is needed: a plain `books_begin()`
  // would dispatch back to this override and recurse.
  Result<std::optional<ports::CalendarDate>> books_begin() override {
    if (on.books_begin.takes_port_default()) {
      return ports::TallyGateway::books_begin();
    }
    return on.books_begin();
  }
  Result<ports::MaxAlterIds> max_alter_ids() override {
    if (on.max_alter_ids.takes_port_default()) {
      return ports::TallyGateway::max_alter_ids();
    }
    return on.max_alter_ids();
  }
  ports::TallyDiagnostics diagnostics() override {
    if (on.diagnostics.takes_port_default()) {
      return ports::TallyGateway::diagnostics();
    }
    return on.diagnostics();
  }
  Result<std::vector<ports::TallyLedger>> pull_masters_since(
      const std::string& company, std::optional<std::int64_t> since) override {
    return on.pull_masters_since(company, since);
  }
  Result<std::vector<ports::TallyStockMaster>> pull_inventory(const std::string& company) override {
    return on.pull_inventory(company);
  }
  Result<std::vector<ports::TallyGroup>> pull_groups(const std::string& company) override {
    return on.pull_groups(company);
  }
  Result<std::vector<ports::TallyLedger>> pull_ledgers() override { return on.pull_ledgers(); }
  // Both arguments have the same type, so the compiler would not notice a swap. The record keeps
  // them as (from, to).
  Result<std::vector<ports::TallyVoucher>> pull_vouchers(ports::CalendarDate from,
                                                         ports::CalendarDate to) override {
    return on.pull_vouchers(from, to);
  }
  Result<std::vector<ports::TallyVoucher>> pull_vouchers_between(const std::string& company,
                                                                 ports::CalendarDate from,
                                                                 ports::CalendarDate to) override {
    return on.pull_vouchers_between(company, from, to);
  }
  Result<void> push_voucher(const ports::TallyVoucherDraft& draft) override {
    return on.push_voucher(draft);
  }
  Result<void> import_voucher(const ports::TallyVoucherDraft& draft) override {
    return on.import_voucher(draft);
  }
  // The arguments go to `takes_port_default` too, because on the default path that is the only
  // place they are recorded. Its lock is released before the port's body runs, so virtual calls
  // that body makes on this object can enter the fake again, and those need scripts of their own.
  Result<void> import_party_ledger(const std::string& company,
                                   const ports::PartyLedgerDraft& draft) override {
    if (on.import_party_ledger.takes_port_default(company, draft)) {
      return ports::TallyGateway::import_party_ledger(company, draft);
    }
    return on.import_party_ledger(company, draft);
  }
  Result<bool> delete_voucher(const std::string& company,
                              const ports::VoucherDeleteRequest& request) override {
    if (on.delete_voucher.takes_port_default(company, request)) {
      return ports::TallyGateway::delete_voucher(company, request);
    }
    return on.delete_voucher(company, request);
  }
};

}  // namespace vq::test
