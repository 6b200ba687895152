#pragma once
// The Tally gateway client: the one implementation of `ports::TallyGateway`.
//
//   auto client = vq::tally::new_tally_client(vq::tally::tally_client_config_from_env());
//   if (client) state.tally = *client;  // std::shared_ptr<TallyClient>, usable as TallyGateway
//
// Requests to Tally are not serialised. The only lock guards the remembered current-company idiom
// and is held only to read or write it, never across a request.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/tally/config.hpp"
#include "adapters/tally/export_envelopes.hpp"
#include "adapters/tally/transport.hpp"
#include "adapters/tally/xml_reader.hpp"
#include "ports/tally.hpp"

namespace vq::tally {

class TallyClient final : public ports::TallyGateway {
 public:
  explicit TallyClient(TallyClientConfig config);

  std::expected<ports::TallyProbe, ports::TallyError> detect_product() override;
  std::expected<std::vector<std::string>, ports::TallyError> list_companies() override;
  std::expected<std::optional<ports::TallyCompany>, ports::TallyError> current_company() override;
  std::expected<std::optional<ports::TallyCompanyProfile>, ports::TallyError> company_profile()
      override;
  std::expected<std::optional<ports::CalendarDate>, ports::TallyError> books_begin() override;
  std::expected<ports::MaxAlterIds, ports::TallyError> max_alter_ids() override;
  ports::TallyDiagnostics diagnostics() override;
  std::expected<std::vector<ports::TallyLedger>, ports::TallyError> pull_masters_since(
      const std::string& company, std::optional<std::int64_t> since) override;
  std::expected<std::vector<ports::TallyStockMaster>, ports::TallyError> pull_inventory(
      const std::string& company) override;
  std::expected<std::vector<ports::TallyGroup>, ports::TallyError> pull_groups(
      const std::string& company) override;
  std::expected<std::vector<ports::TallyLedger>, ports::TallyError> pull_ledgers() override;
  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers(
      ports::CalendarDate from, ports::CalendarDate to) override;
  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers_between(
      const std::string& company, ports::CalendarDate from, ports::CalendarDate to) override;
  std::expected<void, ports::TallyError> push_voucher(
      const ports::TallyVoucherDraft& draft) override;
  std::expected<void, ports::TallyError> import_voucher(
      const ports::TallyVoucherDraft& draft) override;
  std::expected<void, ports::TallyError> import_party_ledger(
      const std::string& company, const ports::PartyLedgerDraft& draft) override;
  std::expected<bool, ports::TallyError> delete_voucher(
      const std::string& company, const ports::VoucherDeleteRequest& request) override;

  // Posts one envelope and returns Tally's whole answer as text; fails only with Unreachable or
  // Network.
  std::expected<std::string, ports::TallyError> post_xml(const std::string& envelope,
                                                         std::chrono::milliseconds timeout);
  // The trimmed text of a GET of the gateway's root, cut to 200 characters; absent on failure or
  // blank.
  std::optional<std::string> read_banner();

  const TallyClientConfig& config() const { return config_; }
  std::optional<Idiom> remembered_idiom() const;

 private:
  // Runs the company-scoped query: the remembered idiom first, the other second. `reader` says
  // whether the answer names the current company (and keeps what it found); the idiom that answered
  // is remembered.
  std::expected<bool, ports::TallyError> company_scoped_query(
      std::string_view fetch, std::chrono::milliseconds timeout,
      const std::function<bool(const std::string&)>& reader);
  std::expected<std::optional<ports::CalendarDate>, ports::TallyError> query_books_begin();
  void remember(Idiom idiom);
  // Posts an export envelope and reads its answer as it arrives: `read` gets a tokenizer over the
  // answer's text and the answer's length as far as it is known (0: not known). Fails as
  // post_xml() fails, whatever `read` found; what it found counts only when this succeeds.
  std::expected<void, ports::TallyError> read_streamed(
      const std::string& envelope, const std::function<void(XmlReader&, std::size_t)>& read);
  // Logs a request that failed and gives the error its caller sees.
  ports::TallyError failed_request(const std::string& id, const HttpFailure& failure,
                                   std::int64_t elapsed_ms) const;
  // Logs a request that was answered.
  void log_answer(const std::string& id, long status, std::int64_t elapsed_ms) const;

  TallyClientConfig config_;
  HttpTransport http_;
  mutable std::mutex idiom_mutex_;
  std::optional<Idiom> idiom_;
  std::atomic<bool> empty_list_reported_{false};
};

// Whether an answer's text holds what every answer of Tally's XML gateway holds ("ENVELOPE" or
// "<RESPONSE" in any letter case): a web page or an empty answer is not Tally.
bool names_tally_xml(std::string_view text);

// Builds the client; fails with TallyError::Network when the HTTP library cannot be initialised.
std::expected<std::shared_ptr<TallyClient>, ports::TallyError> new_tally_client(
    TallyClientConfig config);

}  // namespace vq::tally
