/*
 * Each class implements one port interface and declares no fields, so instances carry nothing from
 * one call to the next and the order of calls does not matter. Callers hold them through the port
 * type, as the handles in AppState do, and reach the overrides by virtual dispatch. Failures
 * travel in the returned expected, while "nothing there" is a success with an empty optional, an
 * empty list, false or zero. A method that becomes pure virtual in a port must gain an override
 * here, or the class turns abstract and can no longer be constructed.
 */
#pragma once
// Stub implementations of every port: no input or output, an answer at once. With them the program
// starts and every command answers as if Tally were unreachable, the user not signed in, the vault
// empty and the push queue empty and forgetful.

#include "ports/cloud.hpp"
#include "ports/events.hpp"
#include "ports/host_probe.hpp"
#include "ports/integrations.hpp"
#include "ports/store.hpp"
#include "ports/tally.hpp"
#include "ports/vault.hpp"

namespace vq::app::stubs {

// Three methods succeed with an empty answer: detect_product, current_company and company_profile.
// The other nine fail as Unreachable. Code that takes one successful call as proof of a connection
// will therefore be misled by this class.
class TallyStub final : public ports::TallyGateway {
 public:
  std::expected<ports::TallyProbe, ports::TallyError> detect_product() override;
  std::expected<std::vector<std::string>, ports::TallyError> list_companies() override;
  // The result has two levels: an error means the question could not be asked, an empty optional
  // means no company is open. Both must be tested before the company is read.
  std::expected<std::optional<ports::TallyCompany>, ports::TallyError> current_company() override;
  std::expected<std::optional<ports::TallyCompanyProfile>, ports::TallyError> company_profile()
      override;
  // Neither argument is checked, so an unknown company gives the same error as a known one, with
  // or without a starting point.
  std::expected<std::vector<ports::TallyLedger>, ports::TallyError> pull_masters_since(
      const std::string& company, std::optional<std::int64_t> since) override;
  std::expected<std::vector<ports::TallyStockMaster>, ports::TallyError> pull_inventory(
      const std::string& company) override;
  std::expected<std::vector<ports::TallyGroup>, ports::TallyError> pull_groups(
      const std::string& company) override;
  std::expected<std::vector<ports::TallyLedger>, ports::TallyError> pull_ledgers() override;
  // Differs from pull_vouchers_between in naming no company; here both end in the same error.
  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers(
      ports::CalendarDate from, ports::CalendarDate to) override;
  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers_between(
      const std::string& company, ports::CalendarDate from, ports::CalendarDate to) override;
  // A failure here and in import_voucher means that the draft was not taken over, so the caller
  // still holds the only copy.
  std::expected<void, ports::TallyError> push_voucher(
      const ports::TallyVoucherDraft& draft) override;
  std::expected<void, ports::TallyError> import_voucher(
      const ports::TallyVoucherDraft& draft) override;
};

// These signatures have no error channel, so an empty optional is the single way to say "not
// known". AppState::create uses this stub next to the real adapters, so a change to its answers
// also reaches the normal program.
class HostProbeStub final : public ports::TallyHostProbe {
 public:
  // The two halves are independent optionals, and a caller has to test each one before use; here
  // both are empty.
  std::pair<std::optional<std::string>, std::optional<std::string>> locate() override;
  std::optional<std::string> installed_version() override;
  std::optional<std::string> data_dir() override;
};

// Unlike the Tally stub, this one has no successful answer: each method fails as Unauthenticated,
// the listing and the two deletions included. Commands that need the cloud service thus stop at
// their first call to it.
class IntegrationsStub final : public ports::IntegrationsGateway {
 public:
  std::expected<ports::IntegrationRef, ports::IntegrationsError> create_integration(
      const std::string& name, std::int64_t company_id) override;
  std::expected<std::vector<std::int64_t>, ports::IntegrationsError> list_integrations(
      std::int64_t company_id) override;
  // The error is not NotFound, and the difference counts: tally_disconnect treats NotFound as
  // already deleted and carries on, but gives up on other kinds.
  std::expected<void, ports::IntegrationsError> delete_integration(
      std::int64_t integration) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> bind_tally(
      std::int64_t integration, std::int64_t company_id,
      const ports::BindTallyRequest& request) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> tally_config(
      std::int64_t integration) override;
  std::expected<ports::TallyConfig, ports::IntegrationsError> heartbeat(
      std::int64_t integration, const std::string& agent_version,
      const std::string& machine_id) override;
  // The batch is taken by const reference and left unchanged, so a caller can offer the same one
  // again after the failure.
  std::expected<ports::Dispatch, ports::IntegrationsError> push_records(
      std::int64_t integration, const ports::RecordsBatch& batch) override;
  std::expected<ports::Dispatch, ports::IntegrationsError> dispatch_status(
      std::int64_t integration, const std::string& dispatch_id) override;
  std::expected<void, ports::IntegrationsError> delete_dispatch(
      std::int64_t integration, const std::string& dispatch_id) override;
  std::expected<ports::Dispatch, ports::IntegrationsError> cancel_dispatch(
      std::int64_t integration, const std::string& dispatch_id) override;
  // Each of the two ids may be absent on its own; the stub fails the same way for all four
  // combinations and stores neither.
  std::expected<ports::TallyConfig, ports::IntegrationsError> update_watermark(
      std::int64_t integration, const std::string& tally_company_guid,
      std::optional<std::int64_t> master_alter_id,
      std::optional<std::int64_t> voucher_alter_id) override;
};

// Obtaining a session or creating a company fails, whereas checking a token, signing out and
// listing companies succeed with false, nothing and an empty list. A start-up that only checks an
// old token thus sees a plain "not signed in" and no error.
class AuthStub final : public ports::AuthGateway {
 public:
  std::expected<ports::AuthSession, ports::AuthError> sign_in_with_password(
      const std::string& email, const std::string& password) override;
  std::expected<std::optional<std::string>, ports::AuthError> sign_in_otp_code(
      const std::string& email) override;
  std::expected<ports::AuthSession, ports::AuthError> sign_in(const std::string& email,
                                                              const std::string& otp_code) override;
  // Callers need both tests: the expected for whether the check worked, then the bool for its
  // outcome. Testing only the expected would accept every token here, because the call succeeds
  // with false inside.
  std::expected<bool, ports::AuthError> authenticate_access_token(
      const std::string& token) override;
  std::expected<void, ports::AuthError> sign_out(const std::string& token) override;
  // Refused whether or not a company id is given, so no AuthCompany is ever made up.
  std::expected<ports::AuthCompany, ports::AuthError> create_company(
      const std::string& token, std::optional<std::int64_t> company_id,
      const ports::NewCompany& company) override;
  std::expected<std::vector<ports::AuthCompany>, ports::AuthError> user_companies(
      const std::string& token) override;
};

// Its failures are AuthError values, not a type of its own, so callers can handle a refused
// dashboard like a refused sign-in.
class DashboardStub final : public ports::DashboardGateway {
 public:
  std::expected<support::Json, ports::AuthError> fetch_dashboard(
      const std::string& token, std::int64_t company_id, ports::DashboardSection section) override;
};

// Keeps the port's defaults for upload_to_presigned_streaming, bulk_destroy and set_invoice_client.
class UploadsStub final : public ports::UploadsGateway {
 public:
  std::expected<ports::PresignedPost, ports::UploadsError> presigned_url(
      const std::string& token, std::int64_t company_id, const std::string& key) override;
  // The bytes are passed by value so that an implementation can take over the buffer; callers may
  // move a large file in instead of copying it, and give up their contents by doing so.
  std::expected<void, ports::UploadsError> upload_to_presigned(
      const ports::PresignedPost& target, const std::string& file_name,
      std::vector<std::uint8_t> bytes, const std::string& content_type) override;
  std::expected<support::Json, ports::UploadsError> create_uploads(
      const std::string& token, std::int64_t company_id,
      const std::vector<ports::VelqUploadItem>& items) override;
  std::expected<support::Json, ports::UploadsError> list_uploads(
      const std::string& token, std::int64_t company_id, const ports::QueryPairs& query) override;
  // The forced type is optional, and an absent one is not the same as an empty string in the
  // signature, though the stub treats them alike.
  std::expected<void, ports::UploadsError> retry_parsing(
      const std::string& token, std::int64_t company_id, const std::string& id,
      const std::optional<std::string>& force_type) override;
  std::expected<void, ports::UploadsError> replace_existing(const std::string& token,
                                                            std::int64_t company_id,
                                                            const std::string& id) override;
  std::expected<void, ports::UploadsError> delete_upload(const std::string& token,
                                                         std::int64_t company_id,
                                                         const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> get_document(const std::string& token,
                                                                 std::int64_t company_id,
                                                                 ports::ReviewKind kind,
                                                                 const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> update_document(
      const std::string& token, std::int64_t company_id, ports::ReviewKind kind,
      const std::string& id, const support::Json& body) override;
  std::expected<support::Json, ports::UploadsError> change_approval_status(
      const std::string& token, std::int64_t company_id, ports::ReviewKind kind,
      const std::string& id, const std::string& status) override;
  // Takes no token or company id, yet fails as Unauthenticated like the rest of the class, so
  // callers see one kind of error throughout.
  std::expected<ports::FetchedFile, ports::UploadsError> fetch_file(
      const std::string& url) override;
  std::expected<support::Json, ports::UploadsError> vendor(const std::string& token,
                                                           std::int64_t company_id,
                                                           const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> client(const std::string& token,
                                                           std::int64_t company_id,
                                                           const std::string& id) override;
  std::expected<support::Json, ports::UploadsError> search_vendors(
      const std::string& token, std::int64_t company_id, const std::string& term) override;
  std::expected<support::Json, ports::UploadsError> company_usage(const std::string& token,
                                                                  std::int64_t company_id) override;
};

// Keeps the port's defaults for enqueue_batches, reset_stale_in_flight, update_records,
// session_history, prune_history, clear_company_queue, session_updated_at and last_finished_at.
class PushStoreStub final : public ports::PushStore {
 public:
  std::expected<void, ports::StoreError> insert_batch(const ports::NewPushBatch& batch,
                                                      const std::string& company_id) override;
  // The caller supplies the current time instead of the store reading a clock. The stub ignores it
  // along with the limit, so even a limit of 0 gives the same empty list.
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> claim_due(
      const std::string& company_id, const std::string& company_guid, support::UtcTime now,
      std::size_t limit) override;
  std::expected<void, ports::StoreError> record_dispatch(
      const support::Uuid& batch_id, const std::string& dispatch_status,
      const ports::Counts& counts, const std::optional<std::string>& errors_json,
      const std::optional<std::string>& warnings_json) override;
  std::expected<void, ports::StoreError> mark_done(const support::Uuid& batch_id) override;
  // Success says nothing about whether the batch existed, with the last flag set or not.
  std::expected<void, ports::StoreError> mark_failed(const support::Uuid& batch_id,
                                                     const std::string& error,
                                                     std::uint32_t delay_secs,
                                                     bool dead_letter) override;
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> list_session(
      const support::Uuid& session_id) override;
  // Consistent with list_session: no latest id is given, and any id passed there yields no
  // batches.
  std::expected<std::optional<support::Uuid>, ports::StoreError> latest_session_id(
      const std::string& company_id, const std::string& company_guid) override;
};

// Accepts entries and forgets them. AppState::create uses it beside the real adapters too, so an
// entry queued in the normal program is lost as well, although enqueue reports success.
class OutboxStub final : public ports::OutboxStore {
 public:
  std::expected<void, ports::StoreError> enqueue(const ports::OutboxEntry& entry) override;
  // Shares its name with the push store's method but takes only a limit, with no company and no
  // time.
  std::expected<std::vector<ports::OutboxEntry>, ports::StoreError> claim_due(
      std::int64_t limit) override;
  std::expected<void, ports::StoreError> mark_done(const support::Uuid& id) override;
  std::expected<void, ports::StoreError> mark_failed(const support::Uuid& id,
                                                     std::int32_t value) override;
  std::expected<std::int64_t, ports::StoreError> pending_count() override;
};

// The four methods agree on one picture, an empty vault: writes and removals succeed, get fails as
// NotFound and contains is false. Keep them in step, since a contains that said true would promise
// a value that get cannot deliver.
class VaultStub final : public ports::SecretVault {
 public:
  std::expected<void, ports::VaultError> set(const std::string& key,
                                             const std::string& value) override;
  std::expected<std::string, ports::VaultError> get(const std::string& key) override;
  std::expected<void, ports::VaultError> remove(const std::string& key) override;
  std::expected<bool, ports::VaultError> contains(const std::string& key) override;
};

// Drops every event after a TRACE line "stub event-bus dropped event" with the event's debug form.
class EventBusStub final : public ports::EventBus {
 public:
  // Returns nothing, so a publisher cannot learn that its event went nowhere. The event comes by
  // value, and the stub keeps no copy.
  void publish(ports::AppEvent event) override;
};

}  // namespace vq::app::stubs
