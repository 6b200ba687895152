// Operations landing with the export and import work; they refuse until then.
#include "adapters/tally/client.hpp"

namespace vq::tally {
using ports::TallyError;
namespace {
// The three operations below refuse with this same kind and text, so a change here changes each of
// them.
TallyError pending() { return TallyError{TallyError::Tally, "not available in this build"}; }
}  // namespace
std::expected<void, TallyError> TallyClient::import_voucher(const ports::TallyVoucherDraft&) {
  return std::unexpected(pending());
}
std::expected<void, TallyError> TallyClient::import_party_ledger(const std::string&,
                                                                 const ports::PartyLedgerDraft&) {
  return std::unexpected(pending());
}
// The refusal is the error side of the expected, so a caller cannot take it for false, which would
// be an ordinary result.
std::expected<bool, TallyError> TallyClient::delete_voucher(const std::string&,
                                                            const ports::VoucherDeleteRequest&) {
  return std::unexpected(pending());
}
}  // namespace vq::tally
