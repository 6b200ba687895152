/*
 * Answers each port call with a fixed value chosen in the method body, without reading an argument
 * or touching stored state; only the event bus looks at its input, to log it. Operations that
 * would need a live peer or a signed-in user fail through one of four small helpers, while local
 * writes report success and discard what they were given. Reads of local state succeed with an
 * empty result, except a vault lookup, which fails as not found. As nothing is kept between calls,
 * they can come in any order and a write is never visible to a later read.
 */
#include "application/state/stubs.hpp"

#include "support/log.hpp"

namespace vq::app::stubs {

using ports::AuthError;
using ports::IntegrationsError;
using ports::StoreError;
using ports::TallyError;
using ports::UploadsError;
using ports::VaultError;

namespace {
// Returns the bare unexpected rather than a full expected, because that converts to an expected of
// any value type with this error. One helper therefore serves methods yielding lists of ledgers,
// lists of groups or void.
std::unexpected<TallyError> unreachable() {
  return std::unexpected(TallyError{TallyError::Unreachable, {}});
}
// The kind matters to callers: the binding code branches on NotFound and Conflict, and
// Unauthenticated takes neither branch, so it is passed on to the user as an error.
std::unexpected<IntegrationsError> integrations_unauthenticated() {
  return std::unexpected(IntegrationsError{IntegrationsError::Unauthenticated, {}});
}
// Shared by the sign-in stub and the dashboard stub, since both ports report failures as
// AuthError.
std::unexpected<AuthError> auth_unauthenticated() {
  return std::unexpected(AuthError{AuthError::Unauthenticated, {}});
}
std::unexpected<UploadsError> uploads_unauthenticated() {
  return std::unexpected(UploadsError{UploadsError::Unauthenticated, {}});
}
}  // namespace

// ---- Tally ----

std::expected<ports::TallyProbe, TallyError> TallyStub::detect_product() {
  // This is a success holding a value-initialised probe, not an error, so a caller has to read the
  // probe's fields to learn the outcome; testing the expected alone tells it nothing.
  return ports::TallyProbe{};
}
std::expected<std::vector<std::string>, TallyError> TallyStub::list_companies() {
  // An empty list would claim that Tally answered and had no companies; the error keeps that case
  // apart from no answer at all.
  return unreachable();
}
std::expected<std::optional<ports::TallyCompany>, TallyError> TallyStub::current_company() {
  // The outer expected succeeds and the inner optional is empty. tally_connect tests them in that
  // order, so here it passes the error check and stops at VQ-TALLY-NO-COMPANY, before any call to
  // the integrations port.
  return std::optional<ports::TallyCompany>{};
}
std::expected<std::optional<ports::TallyCompanyProfile>, TallyError> TallyStub::company_profile() {
  return std::optional<ports::TallyCompanyProfile>{};
}
std::expected<std::vector<ports::TallyLedger>, TallyError> TallyStub::pull_masters_since(
    const std::string&, std::optional<std::int64_t>) {
  // Fails whether or not a starting point is given, so an incremental pull cannot take this answer
  // for "nothing changed since then".
  return unreachable();
}
std::expected<std::vector<ports::TallyStockMaster>, TallyError> TallyStub::pull_inventory(
    const std::string&) {
  return unreachable();
}
std::expected<std::vector<ports::TallyGroup>, TallyError> TallyStub::pull_groups(
    const std::string&) {
  return unreachable();
}
std::expected<std::vector<ports::TallyLedger>, TallyError> TallyStub::pull_ledgers() {
  return unreachable();
}
std::expected<std::vector<ports::TallyVoucher>, TallyError> TallyStub::pull_vouchers(
    ports::CalendarDate, ports::CalendarDate) {
  // The dates are not compared or checked, so a reversed or one-day range gets the same error as a
  // valid one.
  return unreachable();
}
std::expected<std::vector<ports::TallyVoucher>, TallyError> TallyStub::pull_vouchers_between(
    const std::string&, ports::CalendarDate, ports::CalendarDate) {
  return unreachable();
}
std::expected<void, TallyError> TallyStub::push_voucher(const ports::TallyVoucherDraft&) {
  // Reporting success here would let a caller record a voucher as written although nothing
  // received it, hence the error.
  return unreachable();
}
std::expected<void, TallyError> TallyStub::import_voucher(const ports::TallyVoucherDraft&) {
  return unreachable();
}

// ---- Host probe ----

std::pair<std::optional<std::string>, std::optional<std::string>> HostProbeStub::locate() {
  // The empty braces build a pair whose two optionals are both empty, so neither half of the
  // location is known.
  return {};
}
std::optional<std::string> HostProbeStub::installed_version() { return std::nullopt; }
std::optional<std::string> HostProbeStub::data_dir() { return std::nullopt; }

// ---- Integrations ----

std::expected<ports::IntegrationRef, IntegrationsError> IntegrationsStub::create_integration(
    const std::string&, std::int64_t) {
  // In find_integration only a Conflict leads to the second walk and the freeing of stale
  // integrations. This error is not a Conflict, so a refused creation ends the search there and
  // nothing is deleted.
  return integrations_unauthenticated();
}
std::expected<std::vector<std::int64_t>, IntegrationsError> IntegrationsStub::list_integrations(
    std::int64_t) {
  // A failed listing ends the walk in find_integration at once. An empty list would instead read
  // as "no integration yet" and send it on to create one.
  return integrations_unauthenticated();
}
std::expected<void, IntegrationsError> IntegrationsStub::delete_integration(std::int64_t) {
  // tally_disconnect continues only after success or NotFound. With this answer it returns early,
  // before the push queue is cleared and before the binding keys are removed from the vault.
  return integrations_unauthenticated();
}
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsStub::bind_tally(
    std::int64_t, std::int64_t, const ports::BindTallyRequest&) {
  return integrations_unauthenticated();
}
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsStub::tally_config(std::int64_t) {
  // For a remembered integration, find_integration falls through to the listing only on NotFound
  // or an unusable configuration. Unauthenticated is neither, so the command fails right here.
  return integrations_unauthenticated();
}
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsStub::heartbeat(
    std::int64_t, const std::string&, const std::string&) {
  return integrations_unauthenticated();
}
std::expected<ports::Dispatch, IntegrationsError> IntegrationsStub::push_records(
    std::int64_t, const ports::RecordsBatch&) {
  // No Dispatch is produced, so a caller has no dispatch to follow with dispatch_status or
  // cancel_dispatch, which fail in the same way.
  return integrations_unauthenticated();
}
std::expected<ports::Dispatch, IntegrationsError> IntegrationsStub::dispatch_status(
    std::int64_t, const std::string&) {
  return integrations_unauthenticated();
}
std::expected<void, IntegrationsError> IntegrationsStub::delete_dispatch(std::int64_t,
                                                                         const std::string&) {
  return integrations_unauthenticated();
}
std::expected<ports::Dispatch, IntegrationsError> IntegrationsStub::cancel_dispatch(
    std::int64_t, const std::string&) {
  return integrations_unauthenticated();
}
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsStub::update_watermark(
    std::int64_t, const std::string&, std::optional<std::int64_t>, std::optional<std::int64_t>) {
  return integrations_unauthenticated();
}

// ---- Sign-in and dashboard ----

std::expected<ports::AuthSession, AuthError> AuthStub::sign_in_with_password(const std::string&,
                                                                             const std::string&) {
  return auth_unauthenticated();
}
std::expected<std::optional<std::string>, AuthError> AuthStub::sign_in_otp_code(
    const std::string&) {
  // The failure lies in the outer expected, so a caller must test it before looking at the
  // optional string inside.
  return auth_unauthenticated();
}
std::expected<ports::AuthSession, AuthError> AuthStub::sign_in(const std::string&,
                                                               const std::string&) {
  return auth_unauthenticated();
}
std::expected<bool, AuthError> AuthStub::authenticate_access_token(const std::string&) {
  // A successful "no": the check itself is reported as done and the token as not accepted. Callers
  // that treat an AuthError differently from a rejected token will take the rejection path.
  return false;
}
// Succeeds for any token, the empty one included, so signing out can be repeated and never blocks
// the clean-up that follows it.
std::expected<void, AuthError> AuthStub::sign_out(const std::string&) { return {}; }
std::expected<ports::AuthCompany, AuthError> AuthStub::create_company(const std::string&,
                                                                      std::optional<std::int64_t>,
                                                                      const ports::NewCompany&) {
  return auth_unauthenticated();
}
std::expected<std::vector<ports::AuthCompany>, AuthError> AuthStub::user_companies(
    const std::string&) {
  // An empty list with no error, unlike create_company above, so code that loops over the
  // companies simply does nothing.
  return std::vector<ports::AuthCompany>{};
}

std::expected<support::Json, AuthError> DashboardStub::fetch_dashboard(const std::string&,
                                                                       std::int64_t,
                                                                       ports::DashboardSection) {
  return auth_unauthenticated();
}

// ---- Uploads ----

std::expected<ports::PresignedPost, UploadsError> UploadsStub::presigned_url(const std::string&,
                                                                             std::int64_t,
                                                                             const std::string&) {
  return uploads_unauthenticated();
}
std::expected<void, UploadsError> UploadsStub::upload_to_presigned(const ports::PresignedPost&,
                                                                   const std::string&,
                                                                   std::vector<std::uint8_t>,
                                                                   const std::string&) {
  // The byte vector arrives by value and is destroyed on return. A caller that moved its buffer in
  // no longer has the contents after this failure and needs its own copy to try again.
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::create_uploads(
    const std::string&, std::int64_t, const std::vector<ports::VelqUploadItem>&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::list_uploads(const std::string&,
                                                                     std::int64_t,
                                                                     const ports::QueryPairs&) {
  return uploads_unauthenticated();
}
std::expected<void, UploadsError> UploadsStub::retry_parsing(const std::string&, std::int64_t,
                                                             const std::string&,
                                                             const std::optional<std::string>&) {
  return uploads_unauthenticated();
}
std::expected<void, UploadsError> UploadsStub::replace_existing(const std::string&, std::int64_t,
                                                                const std::string&) {
  return uploads_unauthenticated();
}
std::expected<void, UploadsError> UploadsStub::delete_upload(const std::string&, std::int64_t,
                                                             const std::string&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::get_document(const std::string&,
                                                                     std::int64_t,
                                                                     ports::ReviewKind,
                                                                     const std::string&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::update_document(
    const std::string&, std::int64_t, ports::ReviewKind, const std::string&, const support::Json&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::change_approval_status(
    const std::string&, std::int64_t, ports::ReviewKind, const std::string&, const std::string&) {
  return uploads_unauthenticated();
}
std::expected<ports::FetchedFile, UploadsError> UploadsStub::fetch_file(const std::string&) {
  // The URL is not parsed or opened, so even a malformed one yields Unauthenticated rather than an
  // error about its form.
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::vendor(const std::string&, std::int64_t,
                                                               const std::string&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::client(const std::string&, std::int64_t,
                                                               const std::string&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::search_vendors(const std::string&,
                                                                       std::int64_t,
                                                                       const std::string&) {
  return uploads_unauthenticated();
}
std::expected<support::Json, UploadsError> UploadsStub::company_usage(const std::string&,
                                                                      std::int64_t) {
  return uploads_unauthenticated();
}

// ---- Push store ----

std::expected<void, StoreError> PushStoreStub::insert_batch(const ports::NewPushBatch&,
                                                            const std::string&) {
  // Success only means the call returned: the batch is dropped. Inserting one batch and then
  // calling claim_due with a limit of 10 still gives 0 batches.
  return {};
}
std::expected<std::vector<ports::PushBatch>, StoreError> PushStoreStub::claim_due(
    const std::string&, const std::string&, support::UtcTime, std::size_t) {
  // An empty claim is the normal "nothing due" answer, so a worker that polls sees an idle queue,
  // not a storage failure.
  return std::vector<ports::PushBatch>{};
}
std::expected<void, StoreError> PushStoreStub::record_dispatch(const support::Uuid&,
                                                               const std::string&,
                                                               const ports::Counts&,
                                                               const std::optional<std::string>&,
                                                               const std::optional<std::string>&) {
  // No row is looked up, so an unknown batch id is accepted like a known one, and the counts and
  // messages are lost.
  return {};
}
std::expected<void, StoreError> PushStoreStub::mark_done(const support::Uuid&) { return {}; }
std::expected<void, StoreError> PushStoreStub::mark_failed(const support::Uuid&, const std::string&,
                                                           std::uint32_t, bool) {
  // The delay and the final flag have no effect: a batch marked failed here is not offered again
  // later, because claim_due has nothing to offer.
  return {};
}
std::expected<std::vector<ports::PushBatch>, StoreError> PushStoreStub::list_session(
    const support::Uuid&) {
  return std::vector<ports::PushBatch>{};
}
std::expected<std::optional<support::Uuid>, StoreError> PushStoreStub::latest_session_id(
    const std::string&, const std::string&) {
  // The empty optional says that no session exists for this pair, which differs both from a
  // StoreError and from a session that exists but has no batches.
  return std::optional<support::Uuid>{};
}

// ---- Outbox ----

std::expected<void, StoreError> OutboxStub::enqueue(const ports::OutboxEntry&) { return {}; }
std::expected<std::vector<ports::OutboxEntry>, StoreError> OutboxStub::claim_due(std::int64_t) {
  // Entries passed to enqueue never come back here, whatever the limit, so no delivery follows
  // from an accepted entry.
  return std::vector<ports::OutboxEntry>{};
}
std::expected<void, StoreError> OutboxStub::mark_done(const support::Uuid&) { return {}; }
std::expected<void, StoreError> OutboxStub::mark_failed(const support::Uuid&, std::int32_t) {
  return {};
}
// A constant, not a count: after three successful enqueue calls it is still 0. It agrees with
// claim_due, which likewise shows nothing waiting.
std::expected<std::int64_t, StoreError> OutboxStub::pending_count() { return std::int64_t{0}; }

// ---- Vault ----

std::expected<void, VaultError> VaultStub::set(const std::string&, const std::string&) {
  // The value is discarded although the call succeeds, so set followed by get on the same key
  // gives NotFound. Code that needs a setting later in the same run cannot rely on this result.
  return {};
}
std::expected<std::string, VaultError> VaultStub::get(const std::string&) {
  // NotFound marks an absent key, which callers can tell from a vault that failed to answer. An
  // empty string would look like a stored value.
  return std::unexpected(VaultError{VaultError::NotFound, {}});
}
// Removing an absent key counts as success, so a clean-up that removes several keys in a row meets
// no error.
std::expected<void, VaultError> VaultStub::remove(const std::string&) { return {}; }
std::expected<bool, VaultError> VaultStub::contains(const std::string&) { return false; }

// ---- Event bus ----

void EventBusStub::publish(ports::AppEvent event) {
  // The first argument is the log target, and it is not spelled like the C++ namespace around it;
  // a log filter has to use this exact string. The event itself ends with the call.
  VQ_TRACE("vq_application::state::stubs", "stub event-bus dropped event",
           {"event", ports::event_debug(event)});
}

}  // namespace vq::app::stubs
