// Operations landing with the export and import work; they refuse until then.
#include "adapters/tally/client.hpp"

namespace vq::tally {
using ports::TallyError;
namespace {
TallyError pending() { return TallyError{TallyError::Tally, "not available in this build"}; }
}  // namespace
std::expected<std::optional<ports::TallyCompanyProfile>, TallyError>
TallyClient::company_profile() {
  return std::unexpected(pending());
}
std::expected<ports::MaxAlterIds, TallyError> TallyClient::max_alter_ids() {
  return std::unexpected(pending());
}
ports::TallyDiagnostics TallyClient::diagnostics() { return {}; }
std::expected<std::vector<ports::TallyLedger>, TallyError> TallyClient::pull_masters_since(
    const std::string&, std::optional<std::int64_t>) {
  return std::unexpected(pending());
}
std::expected<std::vector<ports::TallyStockMaster>, TallyError> TallyClient::pull_inventory(
    const std::string&) {
  return std::unexpected(pending());
}
std::expected<std::vector<ports::TallyGroup>, TallyError> TallyClient::pull_groups(
    const std::string&) {
  return std::unexpected(pending());
}
std::expected<std::vector<ports::TallyVoucher>, TallyError> TallyClient::pull_vouchers_between(
    const std::string&, ports::CalendarDate, ports::CalendarDate) {
  return std::unexpected(pending());
}
std::expected<void, TallyError> TallyClient::import_voucher(const ports::TallyVoucherDraft&) {
  return std::unexpected(pending());
}
std::expected<void, TallyError> TallyClient::import_party_ledger(const std::string&,
                                                                 const ports::PartyLedgerDraft&) {
  return std::unexpected(pending());
}
std::expected<bool, TallyError> TallyClient::delete_voucher(const std::string&,
                                                            const ports::VoucherDeleteRequest&) {
  return std::unexpected(pending());
}
}  // namespace vq::tally
