/*
 * Wraps a shared gateway and sends each port operation through one private helper, which notifies
 * the observer and then yields the wrapped gateway for the real call. Results and errors come back
 * exactly as the wrapped gateway produced them. A derived class replaces single operations and can
 * reach the wrapped gateway directly through the protected accessor, while the operations it
 * leaves alone keep forwarding.
 */
#pragma once
// A Tally gateway that passes every operation on to another one, for tests that change a few
// operations of a real client or a stub and leave the rest as they are: derive, and override what
// the test scripts. `observe`, when given, hears each operation's name before the call goes on.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "ports/tally.hpp"

namespace vq::test {

// Not final, unlike the scripted fakes, because tests derive from it. Calls the wrapped gateway
// makes on itself don't come back through this object, so neither a derived override nor the
// observer sees them.
class ForwardingTally : public ports::TallyGateway {
 public:
  using Observer = std::function<void(std::string_view operation)>;

  // `inner` must not be null, since every forwarded call dereferences it without a check. The
  // observer may be left out; the nullptr default makes an empty std::function, which is skipped.
  explicit ForwardingTally(std::shared_ptr<ports::TallyGateway> inner, Observer observe = nullptr)
      : inner_(std::move(inner)), observe_(std::move(observe)) {}

  // The pattern for all operations: the string names the method and is what the observer receives,
  // so it has to be kept in step by hand if a method is renamed.
  std::expected<ports::TallyProbe, ports::TallyError> detect_product() override {
    return on("detect_product").detect_product();
  }
  std::expected<std::vector<std::string>, ports::TallyError> list_companies() override {
    return on("list_companies").list_companies();
  }
  std::expected<std::optional<ports::TallyCompany>, ports::TallyError> current_company() override {
    return on("current_company").current_company();
  }
  std::expected<std::optional<ports::TallyCompanyProfile>, ports::TallyError> company_profile()
      override {
    return on("company_profile").company_profile();
  }
  std::expected<std::optional<ports::CalendarDate>, ports::TallyError> books_begin() override {
    return on("books_begin").books_begin();
  }
  std::expected<ports::MaxAlterIds, ports::TallyError> max_alter_ids() override {
    return on("max_alter_ids").max_alter_ids();
  }
  ports::TallyDiagnostics diagnostics() override { return on("diagnostics").diagnostics(); }
  std::expected<std::vector<ports::TallyLedger>, ports::TallyError> pull_masters_since(
      const std::string& company, std::optional<std::int64_t> since) override {
    return on("pull_masters_since").pull_masters_since(company, since);
  }
  std::expected<std::vector<ports::TallyStockMaster>, ports::TallyError> pull_inventory(
      const std::string& company) override {
    return on("pull_inventory").pull_inventory(company);
  }
  std::expected<std::vector<ports::TallyGroup>, ports::TallyError> pull_groups(
      const std::string& company) override {
    return on("pull_groups").pull_groups(company);
  }
  std::expected<std::vector<ports::TallyLedger>, ports::TallyError> pull_ledgers() override {
    return on("pull_ledgers").pull_ledgers();
  }
  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers(
      ports::CalendarDate from, ports::CalendarDate to) override {
    return on("pull_vouchers").pull_vouchers(from, to);
  }
  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers_between(
      const std::string& company, ports::CalendarDate from, ports::CalendarDate to) override {
    return on("pull_vouchers_between").pull_vouchers_between(company, from, to);
  }
  std::expected<void, ports::TallyError> push_voucher(
      const ports::TallyVoucherDraft& draft) override {
    return on("push_voucher").push_voucher(draft);
  }
  std::expected<void, ports::TallyError> import_voucher(
      const ports::TallyVoucherDraft& draft) override {
    return on("import_voucher").import_voucher(draft);
  }
  std::expected<void, ports::TallyError> import_party_ledger(
      const std::string& company, const ports::PartyLedgerDraft& draft) override {
    return on("import_party_ledger").import_party_ledger(company, draft);
  }
  std::expected<bool, ports::TallyError> delete_voucher(
      const std::string& company, const ports::VoucherDeleteRequest& request) override {
    return on("delete_voucher").delete_voucher(company, request);
  }

 protected:
  // Lets a derived override call the wrapped gateway without notifying the observer; calling the
  // ForwardingTally version of the operation instead does notify it.
  ports::TallyGateway& inner() { return *inner_; }

 private:
  // The observer runs synchronously on the calling thread, before the operation. If it throws, the
  // wrapped gateway is not called. The names passed here are string literals, so an observer may
  // keep the view after it returns.
  ports::TallyGateway& on(std::string_view operation) {
    if (observe_) observe_(operation);
    return *inner_;
  }

  // Shared ownership keeps the wrapped gateway alive as long as this wrapper, and lets a test hold
  // its own pointer to inspect it.
  std::shared_ptr<ports::TallyGateway> inner_;
  Observer observe_;
};

}  // namespace vq::test
