/*
 * Pins down how an AppState is put together and what its stub ports answer when no real service
 * stands behind them. The first tests build the state both ways, with stubbed() and with create(),
 * and check that no field is null and that the engine holds the same Tally gateway as the state.
 * The others call the ports through a stubbed state: remote operations mostly fail with a fixed
 * error kind, while local stores accept writes and stay empty. Each test builds its own state, so
 * none depends on another's calls.
 */
#include "application/state/app_state.hpp"

#include <gtest/gtest.h>

#include "application/state/stubs.hpp"
#include "support/common/log_capture.hpp"

namespace vq::app {
namespace {

using namespace ports;

// A single null pointer makes the whole condition false, and the failure does not say which field
// it was. A field added to AppState is covered only once it is named here too.
void expect_every_field_set(const AppState& s) {
  EXPECT_TRUE(s.tally && s.tally_host && s.integrations && s.auth && s.dashboard && s.uploads &&
              s.outbox && s.push_store && s.vault && s.events && s.clock && s.engine && s.push);
}

TEST(AppState, StubbedHasEveryFieldAndTheEngineSharesTheTallyStub) {
  const auto s = AppState::stubbed();
  expect_every_field_set(s);
  // Compares addresses, not contents: the engine and the state must reach one and the same gateway
  // object.
  EXPECT_EQ(s.engine->gateway_handle().get(), s.tally.get());
  // A dynamic_cast to a pointer gives null for any other type, so this proves which class stands
  // behind the port.
  EXPECT_NE(dynamic_cast<stubs::TallyStub*>(s.tally.get()), nullptr);
  EXPECT_NE(dynamic_cast<SystemClock*>(s.clock.get()), nullptr);
}

// Equality of shared pointers means the same object, so these checks fail if create() copies a
// port or puts a stub in its place.
TEST(AppState, CreateKeepsTheRealPortsAndStubsTheRest) {
  auto tally = std::make_shared<stubs::TallyStub>();
  auto integrations = std::make_shared<stubs::IntegrationsStub>();
  auto auth = std::make_shared<stubs::AuthStub>();
  auto dashboard = std::make_shared<stubs::DashboardStub>();
  auto uploads = std::make_shared<stubs::UploadsStub>();
  auto vault = std::make_shared<stubs::VaultStub>();
  auto push = std::make_shared<stubs::PushStoreStub>();
  const auto s = AppState::create(tally, integrations, auth, dashboard, uploads, vault, push);
  expect_every_field_set(s);
  EXPECT_EQ(s.tally, tally);
  EXPECT_EQ(s.engine->gateway_handle(), tally);  // one implementation behind both handles
  EXPECT_EQ(s.integrations, integrations);
  EXPECT_EQ(s.auth, auth);
  EXPECT_EQ(s.dashboard, dashboard);
  EXPECT_EQ(s.uploads, uploads);
  EXPECT_EQ(s.vault, vault);  // vault before push_store in the argument order
  EXPECT_EQ(s.push_store, push);
  // These three were not passed to create(), so it has to supply them itself.
  EXPECT_NE(dynamic_cast<stubs::EventBusStub*>(s.events.get()), nullptr);
  EXPECT_NE(dynamic_cast<stubs::OutboxStub*>(s.outbox.get()), nullptr);
  EXPECT_NE(dynamic_cast<stubs::HostProbeStub*>(s.tally_host.get()), nullptr);
}

// A successful set is no promise that the value can be read back: the same key is NotFound
// straight afterwards.
TEST(Stubs, VaultForgetsWhatItIsGiven) {
  const auto s = AppState::stubbed();
  EXPECT_TRUE(s.vault->set("auth.access_token", "tok"));
  auto got = s.vault->get("auth.access_token");
  // Must hold before error() is called, as a std::expected that holds a value has no error to
  // read.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, VaultError::NotFound);
  EXPECT_EQ(s.vault->get("app.db_key").error().kind, VaultError::NotFound);
  EXPECT_EQ(s.vault->contains("auth.access_token"), false);
  // Removing a key that is not held counts as success.
  EXPECT_TRUE(s.vault->remove("auth.access_token"));
}

// The writes come first and the reads after them, so the empty answers show that nothing was kept.
TEST(Stubs, PushStoreIsEmptyAndUsesTheDefaults) {
  const auto s = AppState::stubbed();
  NewPushBatch batch;
  batch.id = support::uuid_v7();
  batch.session_id = support::uuid_v7();
  EXPECT_TRUE(s.push_store->insert_batch(batch, "7"));
  // The same batch twice, and already inserted above: the stub accepts repeated ids without
  // complaint.
  EXPECT_TRUE(s.push_store->enqueue_batches({batch, batch}, "7"));
  EXPECT_TRUE(s.push_store->claim_due("7", "g", std::chrono::system_clock::now(), 5)->empty());
  // Asks for the very session the batches above were written under.
  EXPECT_TRUE(s.push_store->list_session(batch.session_id)->empty());
  // Two layers: the star opens a successful answer, and the nullopt inside it says there is no
  // session. Having none is not an error.
  EXPECT_EQ(*s.push_store->latest_session_id("7", "g"), std::nullopt);
  EXPECT_TRUE(s.push_store->session_history("7", "g", 50)->empty());
  EXPECT_EQ(*s.push_store->reset_stale_in_flight(std::chrono::system_clock::now()), 0u);
  EXPECT_EQ(*s.push_store->last_finished_at("7", "g"), std::nullopt);
  // The batch was never kept, yet marking it as failed still succeeds.
  EXPECT_TRUE(s.push_store->mark_failed(batch.id, "e", 2, false));
  EXPECT_EQ(*s.outbox->pending_count(), 0);
  EXPECT_TRUE(s.outbox->claim_due(10)->empty());
}

// Three sorts of answer appear here. Pulls and pushes fail as Unreachable, questions about the
// current company succeed with nothing in them, and the two unsupported operations fail with a
// message of their own.
TEST(Stubs, TallyLooksUnreachableExceptTheProbe) {
  const auto s = AppState::stubbed();
  auto probe = s.tally->detect_product();
  ASSERT_TRUE(probe);
  // Comparing the written JSON checks all the fields at once, so a field added, renamed or given
  // another default shows up here.
  EXPECT_EQ(support::to_json(*probe).dump(),
            R"({"banner":null,"company":null,"installed":false,"running":false,)"
            R"("odbc_enabled":false,"port_reachable":false,"product":"unknown"})");
  EXPECT_EQ(s.tally->list_companies().error().kind, TallyError::Unreachable);
  EXPECT_EQ(*s.tally->current_company(), std::nullopt);
  EXPECT_EQ(*s.tally->company_profile(), std::nullopt);
  EXPECT_EQ(*s.tally->books_begin(), std::nullopt);
  EXPECT_EQ(*s.tally->max_alter_ids(), MaxAlterIds{});
  EXPECT_TRUE(s.tally->diagnostics().steps.empty());
  EXPECT_EQ(s.tally->pull_masters_since("Acme", 10).error().kind, TallyError::Unreachable);
  EXPECT_EQ(s.tally->pull_groups("Acme").error().kind, TallyError::Unreachable);
  EXPECT_EQ(s.tally->import_voucher({}).error().kind, TallyError::Unreachable);
  EXPECT_EQ(s.tally->import_party_ledger("Acme", {}).error().message,
            "party-ledger import is not supported by this gateway");
  EXPECT_EQ(s.tally->delete_voucher("Acme", {}).error().message,
            "voucher delete is not supported by this gateway");
  // The extra parentheses are needed: without them the preprocessor would take the comma between
  // the template arguments as a separator of macro arguments.
  EXPECT_EQ(s.tally_host->locate(),
            (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  EXPECT_EQ(s.tally_host->installed_version(), std::nullopt);
}

TEST(Stubs, CloudLooksSignedOut) {
  const auto s = AppState::stubbed();
  EXPECT_EQ(s.auth->sign_in_with_password("a@b.in", "pw").error().kind, AuthError::Unauthenticated);
  EXPECT_EQ(s.auth->sign_in_otp_code("a@b.in").error().kind, AuthError::Unauthenticated);
  // A token that is not accepted is a successful answer of false, not an error.
  EXPECT_EQ(*s.auth->authenticate_access_token("t"), false);
  // Signing out and listing companies succeed even though every attempt to sign in is refused.
  EXPECT_TRUE(s.auth->sign_out("t"));
  EXPECT_TRUE(s.auth->user_companies("t")->empty());
  EXPECT_EQ(s.dashboard->fetch_dashboard("t", 1, DashboardSection::Taxation).error().kind,
            AuthError::Unauthenticated);
  EXPECT_EQ(s.integrations->tally_config(4).error().kind, IntegrationsError::Unauthenticated);
  EXPECT_EQ(s.integrations->heartbeat(4, "0.8.1", "m").error().kind,
            IntegrationsError::Unauthenticated);
  EXPECT_EQ(s.integrations->push_records(4, {}).error().kind, IntegrationsError::Unauthenticated);
  EXPECT_EQ(s.uploads->list_uploads("t", 1, {}).error().kind, UploadsError::Unauthenticated);
  // The defaults: bulk_destroy stops at the first delete_upload failure; set_invoice_client
  // refuses.
  EXPECT_EQ(s.uploads->bulk_destroy("t", 1, {7, -3}).error().kind, UploadsError::Unauthenticated);
  // With no ids there is no delete to attempt and so none to fail, which makes the empty list a
  // success.
  EXPECT_TRUE(s.uploads->bulk_destroy("t", 1, {}));
  auto client = s.uploads->set_invoice_client("t", 1, "9", "Acme", std::nullopt);
  // Rejected, not Unauthenticated, so a caller can tell an unsupported operation from a missing
  // sign-in.
  EXPECT_EQ(client.error().kind, UploadsError::Rejected);
  EXPECT_EQ(client.error().message, "set_invoice_client is not supported by this gateway");
}

// The error kind of a failed answer, or -1 for success.
template <class T, class E>
int kind_of(const std::expected<T, E>& r) {
  // The cast lets one helper serve the error types of all the ports. It also drops the type, so an
  // expected number must come from the same port's error enum; equal numbers from two enums would
  // compare as equal.
  return r ? -1 : static_cast<int>(r.error().kind);
}

TEST(Stubs, EveryOperationAnswersAsTheTableSays) {
  const auto s = AppState::stubbed();
  const std::string t = "tok";
  const std::string c = "Acme";
  // 1 April 2025, used below as both ends of a range, which makes it a single day.
  const CalendarDate d{std::chrono::year{2025} / 4 / 1};
  const int unreachable = TallyError::Unreachable;
  // Tally: the ten operations that look unreachable, in port order.
  EXPECT_EQ(kind_of(s.tally->list_companies()), unreachable);
  // Asked without a starting point here and with 10 in the test above; the answer is the same.
  EXPECT_EQ(kind_of(s.tally->pull_masters_since(c, std::nullopt)), unreachable);
  EXPECT_EQ(kind_of(s.tally->pull_inventory(c)), unreachable);
  EXPECT_EQ(kind_of(s.tally->pull_groups(c)), unreachable);
  EXPECT_EQ(kind_of(s.tally->pull_ledgers()), unreachable);
  EXPECT_EQ(kind_of(s.tally->pull_vouchers(d, d)), unreachable);
  EXPECT_EQ(kind_of(s.tally->pull_vouchers_between(c, d, d)), unreachable);
  EXPECT_EQ(kind_of(s.tally->push_voucher({})), unreachable);
  EXPECT_EQ(kind_of(s.tally->import_voucher({})), unreachable);
  // The two unsupported operations carry the kind Tally, so they do not look like a gateway that
  // cannot be reached.
  EXPECT_EQ(s.tally->import_party_ledger(c, {}).error().kind, TallyError::Tally);
  EXPECT_EQ(s.tally->delete_voucher(c, {}).error().kind, TallyError::Tally);
  // Diagnostics come back as a plain value with no error to open, even from a gateway that looks
  // unreachable.
  const auto diagnostics = s.tally->diagnostics();
  EXPECT_EQ(diagnostics.product, TallyProduct::Unknown);
  EXPECT_EQ(diagnostics.banner, std::nullopt);
  // The zeros are spelled out because the comparison with MaxAlterIds{} in the earlier test would
  // pass whatever its defaults were.
  EXPECT_EQ(s.tally->max_alter_ids()->master, 0);
  EXPECT_EQ(s.tally->max_alter_ids()->voucher, 0);
  EXPECT_EQ(s.tally_host->data_dir(), std::nullopt);

  // Integrations: all eleven refuse as not signed in.
  const int integrations = IntegrationsError::Unauthenticated;
  // Only a reference; the state s owns the port and has to outlive it.
  auto& in = *s.integrations;
  EXPECT_EQ(kind_of(in.create_integration("Tally", 1)), integrations);
  EXPECT_EQ(kind_of(in.list_integrations(1)), integrations);
  EXPECT_EQ(kind_of(in.delete_integration(4)), integrations);
  EXPECT_EQ(kind_of(in.bind_tally(4, 1, {})), integrations);
  EXPECT_EQ(kind_of(in.tally_config(4)), integrations);
  EXPECT_EQ(kind_of(in.heartbeat(4, "0.8.1", "m")), integrations);
  EXPECT_EQ(kind_of(in.push_records(4, {})), integrations);
  EXPECT_EQ(kind_of(in.dispatch_status(4, "d")), integrations);
  EXPECT_EQ(kind_of(in.delete_dispatch(4, "d")), integrations);
  EXPECT_EQ(kind_of(in.cancel_dispatch(4, "d")), integrations);
  EXPECT_EQ(kind_of(in.update_watermark(4, "g", 1, 2)), integrations);

  // Sign-in: the four sign-in and create calls refuse.
  const int auth = AuthError::Unauthenticated;
  // The password and one-time code requests, the other two of the four, are checked in
  // CloudLooksSignedOut.
  EXPECT_EQ(kind_of(s.auth->sign_in("a@b.in", "123456")), auth);
  EXPECT_EQ(kind_of(s.auth->create_company(t, 1, {})), auth);

  // Uploads: every operation without a default refuses as not signed in; the streaming default
  // falls back to the plain upload.
  const int uploads = UploadsError::Unauthenticated;
  auto& up = *s.uploads;
  const ReviewKind k = ReviewKind::Purchase;
  EXPECT_EQ(kind_of(up.presigned_url(t, 1, "key")), uploads);
  // This call is given no access token or company, yet it is refused with the same kind as those
  // that are.
  EXPECT_EQ(kind_of(up.upload_to_presigned({}, "a.pdf", {1, 2}, "application/pdf")), uploads);
  int progress_calls = 0;
  EXPECT_EQ(kind_of(up.upload_to_presigned_streaming(
                {}, "a.pdf", {1, 2}, "application/pdf",
                [&](std::uint64_t, std::uint64_t) { ++progress_calls; })),
            uploads);
  // The refusal comes before any progress is reported. Even one opening call with zero bytes sent
  // would make this 1.
  EXPECT_EQ(progress_calls, 0);
  EXPECT_EQ(kind_of(up.create_uploads(t, 1, {})), uploads);
  EXPECT_EQ(kind_of(up.list_uploads(t, 1, {})), uploads);
  EXPECT_EQ(kind_of(up.retry_parsing(t, 1, "5", std::nullopt)), uploads);
  EXPECT_EQ(kind_of(up.replace_existing(t, 1, "5")), uploads);
  EXPECT_EQ(kind_of(up.delete_upload(t, 1, "5")), uploads);
  EXPECT_EQ(kind_of(up.get_document(t, 1, k, "5")), uploads);
  // The document is an empty JSON object, not null.
  EXPECT_EQ(kind_of(up.update_document(t, 1, k, "5", support::Json::object())), uploads);
  EXPECT_EQ(kind_of(up.change_approval_status(t, 1, k, "5", "approved")), uploads);
  EXPECT_EQ(kind_of(up.fetch_file("https://files.example/a.pdf")), uploads);
  EXPECT_EQ(kind_of(up.vendor(t, 1, "5")), uploads);
  EXPECT_EQ(kind_of(up.client(t, 1, "5")), uploads);
  EXPECT_EQ(kind_of(up.search_vendors(t, 1, "ac")), uploads);
  EXPECT_EQ(kind_of(up.company_usage(t, 1)), uploads);

  // Push store: the writes succeed and keep nothing; the defaults answer empty.
  auto& ps = *s.push_store;
  // A fresh id that no batch or session was stored under, so the writes below also show that an
  // unknown id is accepted.
  const auto id = support::uuid_v7();
  EXPECT_EQ(kind_of(ps.record_dispatch(id, "completed", {}, std::nullopt, std::nullopt)), -1);
  EXPECT_EQ(kind_of(ps.update_records(id, "[]", 9)), -1);
  EXPECT_EQ(kind_of(ps.mark_done(id)), -1);
  EXPECT_EQ(kind_of(ps.prune_history("7", "g", 15)), -1);
  EXPECT_EQ(kind_of(ps.clear_company_queue("7")), -1);
  // Succeeds with no time inside, even after the writes above that used this id.
  EXPECT_EQ(*ps.session_updated_at(id), std::nullopt);
  EXPECT_TRUE(ps.list_session(id)->empty());

  // Outbox: succeeds and keeps nothing.
  EXPECT_EQ(kind_of(s.outbox->enqueue({})), -1);
  EXPECT_EQ(kind_of(s.outbox->mark_done(id)), -1);
  // The id was never queued, and marking it done just before makes no difference: each call
  // succeeds by itself.
  EXPECT_EQ(kind_of(s.outbox->mark_failed(id, 3)), -1);
  // Still zero after the enqueue above, so the entry was dropped.
  EXPECT_EQ(*s.outbox->pending_count(), 0);

  // The clock is the system's.
  const auto before = std::chrono::system_clock::now();
  // Read between two readings of the system clock and expected to lie between them. The bounds are
  // inclusive because neighbouring readings can be equal.
  const auto now = s.clock->now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::chrono::system_clock::now());
}

// Publishing reaches no listener here; the captured log line is the one effect the test looks for.
TEST(Stubs, EventBusOnlyWritesATraceLine) {
  // Set up before the state is built, so the count of one below also covers any line written while
  // building it.
  vq::test::LogCapture capture;
  const auto s = AppState::stubbed();
  // A fixed id, not a generated one, so that the logged event can be compared as literal text.
  const auto id = *support::Uuid::parse("0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f");
  s.events->publish(AppEvent::SyncFailed{id, "VQ-PUSH-FAILURES"});
  const auto events = capture.events();
  // Ends the test on a wrong count, since the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "TRACE");
  EXPECT_EQ(events[0]["target"], "vq_application::state::stubs");
  EXPECT_EQ(events[0]["fields"]["message"], "stub event-bus dropped event");
  // The event is logged as its type name followed by named fields, with the error code in quotes
  // and the id without.
  EXPECT_EQ(
      events[0]["fields"]["event"],
      R"(SyncFailed { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f, error_code: "VQ-PUSH-FAILURES" })");
}

}  // namespace
}  // namespace vq::app
