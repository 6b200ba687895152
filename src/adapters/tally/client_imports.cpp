// The client's imports into Tally and its voucher deletion, over its own transport; the envelopes
// and the judgement of Tally's answers are in voucher_import.
#include "adapters/tally/client.hpp"
#include "adapters/tally/voucher_import.hpp"

namespace vq::tally {

using ports::TallyError;

namespace {

PostXml post_through(TallyClient& client) {
  return [&client](const std::string& envelope, std::chrono::milliseconds timeout) {
    return client.post_xml(envelope, timeout);
  };
}

}  // namespace

std::expected<void, TallyError> TallyClient::import_voucher(const ports::TallyVoucherDraft& draft) {
  return run_voucher_import(post_through(*this), config_.request_timeout, draft);
}

std::expected<void, TallyError> TallyClient::import_party_ledger(
    const std::string& company, const ports::PartyLedgerDraft& draft) {
  return run_party_ledger_import(post_through(*this), config_.request_timeout, company, draft);
}

std::expected<bool, TallyError> TallyClient::delete_voucher(
    const std::string& company, const ports::VoucherDeleteRequest& request) {
  return run_voucher_delete(post_through(*this), config_.request_timeout, company, request);
}

}  // namespace vq::tally
