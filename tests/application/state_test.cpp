#include "application/state/app_state.hpp"

#include <gtest/gtest.h>

#include "application/state/stubs.hpp"
#include "support/common/log_capture.hpp"

namespace vq::app {
namespace {

using namespace ports;

void expect_every_field_set(const AppState& s) {
  EXPECT_TRUE(s.tally && s.tally_host && s.integrations && s.auth && s.dashboard && s.uploads &&
              s.outbox && s.push_store && s.vault && s.events && s.clock && s.engine);
}

TEST(AppState, StubbedHasEveryFieldAndTheEngineSharesTheTallyStub) {
  const auto s = AppState::stubbed();
  expect_every_field_set(s);
  EXPECT_EQ(s.engine->gateway_handle().get(), s.tally.get());
  EXPECT_NE(dynamic_cast<stubs::TallyStub*>(s.tally.get()), nullptr);
  EXPECT_NE(dynamic_cast<SystemClock*>(s.clock.get()), nullptr);
}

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
  EXPECT_NE(dynamic_cast<stubs::EventBusStub*>(s.events.get()), nullptr);
  EXPECT_NE(dynamic_cast<stubs::OutboxStub*>(s.outbox.get()), nullptr);
  EXPECT_NE(dynamic_cast<stubs::HostProbeStub*>(s.tally_host.get()), nullptr);
}

TEST(Stubs, VaultForgetsWhatItIsGiven) {
  const auto s = AppState::stubbed();
  EXPECT_TRUE(s.vault->set("auth.access_token", "tok"));
  auto got = s.vault->get("auth.access_token");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, VaultError::NotFound);
  EXPECT_EQ(s.vault->get("app.db_key").error().kind, VaultError::NotFound);
  EXPECT_EQ(s.vault->contains("auth.access_token"), false);
  EXPECT_TRUE(s.vault->remove("auth.access_token"));
}

TEST(Stubs, PushStoreIsEmptyAndUsesTheDefaults) {
  const auto s = AppState::stubbed();
  NewPushBatch batch;
  batch.id = support::uuid_v7();
  batch.session_id = support::uuid_v7();
  EXPECT_TRUE(s.push_store->insert_batch(batch, "7"));
  EXPECT_TRUE(s.push_store->enqueue_batches({batch, batch}, "7"));
  EXPECT_TRUE(s.push_store->claim_due("7", "g", std::chrono::system_clock::now(), 5)->empty());
  EXPECT_TRUE(s.push_store->list_session(batch.session_id)->empty());
  EXPECT_EQ(*s.push_store->latest_session_id("7", "g"), std::nullopt);
  EXPECT_TRUE(s.push_store->session_history("7", "g", 50)->empty());
  EXPECT_EQ(*s.push_store->reset_stale_in_flight(std::chrono::system_clock::now()), 0u);
  EXPECT_EQ(*s.push_store->last_finished_at("7", "g"), std::nullopt);
  EXPECT_TRUE(s.push_store->mark_failed(batch.id, "e", 2, false));
  EXPECT_EQ(*s.outbox->pending_count(), 0);
  EXPECT_TRUE(s.outbox->claim_due(10)->empty());
}

TEST(Stubs, TallyLooksUnreachableExceptTheProbe) {
  const auto s = AppState::stubbed();
  auto probe = s.tally->detect_product();
  ASSERT_TRUE(probe);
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
  EXPECT_EQ(s.tally_host->locate(),
            (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  EXPECT_EQ(s.tally_host->installed_version(), std::nullopt);
}

TEST(Stubs, CloudLooksSignedOut) {
  const auto s = AppState::stubbed();
  EXPECT_EQ(s.auth->sign_in_with_password("a@b.in", "pw").error().kind, AuthError::Unauthenticated);
  EXPECT_EQ(s.auth->sign_in_otp_code("a@b.in").error().kind, AuthError::Unauthenticated);
  EXPECT_EQ(*s.auth->authenticate_access_token("t"), false);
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
  EXPECT_TRUE(s.uploads->bulk_destroy("t", 1, {}));
  auto client = s.uploads->set_invoice_client("t", 1, "9", "Acme", std::nullopt);
  EXPECT_EQ(client.error().kind, UploadsError::Rejected);
  EXPECT_EQ(client.error().message, "set_invoice_client is not supported by this gateway");
}

TEST(Stubs, EventBusOnlyWritesATraceLine) {
  vq::test::LogCapture capture;
  const auto s = AppState::stubbed();
  const auto id = *support::Uuid::parse("0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f");
  s.events->publish(AppEvent::SyncFailed{id, "VQ-PUSH-FAILURES"});
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "TRACE");
  EXPECT_EQ(events[0]["target"], "vq_application::state::stubs");
  EXPECT_EQ(events[0]["fields"]["message"], "stub event-bus dropped event");
  EXPECT_EQ(
      events[0]["fields"]["event"],
      R"(SyncFailed { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f, error_code: "VQ-PUSH-FAILURES" })");
}

}  // namespace
}  // namespace vq::app
