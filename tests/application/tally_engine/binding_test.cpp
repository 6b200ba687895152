// Binding and unbinding a Tally company through the command table, against the fake Tally gateway
// and the fake integrations service over loopback, with the real vault and the real store.
#include <gtest/gtest.h>

#include "adapters/sqlite/statement.hpp"
#include "application/push/memories.hpp"
#include "application/tally_engine/rig.hpp"
#include "application/tally_link/tally_link.hpp"
#include "common/log_capture.hpp"

namespace vq::app {
namespace {

using ports::IntegrationsError;
using support::Json;
using test::kAcmeGuid;
using test::kBetaGuid;

// Runs the connect and disconnect commands end to end and checks the answer, the requests the
// cloud service received, the vault and the push queue. A connect settles the company and what is
// open in Tally first, then finds, creates or frees an integration, binds it and stores the
// binding. A disconnect deletes the integration, then drops the queued batches of the bound
// company, and only after that clears the stored binding. Several tests compare the exact request
// sequence, so reordering those steps shows up here.
class BindingTest : public ::testing::Test, public Rig {};

TEST_F(BindingTest, ConnectCreatesAndBindsWhenTheAccountHasNoIntegration) {
  // Capturing starts before the connect so that the token check at the end covers every line the
  // command logs.
  test::LogCapture capture;
  const auto answer = connect(12, "My Books Name");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  const std::int64_t id = answer.value["integration_id"];
  EXPECT_EQ(answer.value.dump(), R"({"integration_id":)" + std::to_string(id) +
                                     R"(,"tally_company_guid":")" + kAcmeGuid +
                                     R"(","tally_company_name":"Acme Traders"})");
  expect_bound(id);
  // The list comes first, and the create follows only because the list offers nothing to reuse.
  // With no integration listed there is no config to read in between.
  EXPECT_EQ(cloud_calls(),
            (std::vector<std::string>{"GET /api/integrations", "POST /api/integrations",
                                      "POST /api/tally/" + std::to_string(id) + "/bind"}));
  const auto calls = world_.cloud->calls();
  // Two names are in play: the caller's "My Books Name" labels the integration, while the bind
  // request carries the company name reported by Tally.
  EXPECT_EQ(Json::parse(calls[1].body)["name"], "My Books Name");
  const Json bind = Json::parse(calls[2].body);
  EXPECT_EQ(bind,
            (Json{{"tally_company_guid", kAcmeGuid}, {"tally_company_name", "Acme Traders"}}));
  EXPECT_EQ((*world_.cloud->tally_config(id))["tally_company_guid"], kAcmeGuid);
  const auto bound = capture.with_message("Tally company bound");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0]["fields"]["integration_id"], id);
  test::expect_no_secret(capture.lines(), {test::kToken});
}

TEST_F(BindingTest, ConnectReusesTheRememberedOrAnUnboundIntegration) {
  // The remembered one, bound to the open company: no listing, no creation.
  const auto mine =
      world_.cloud->add_integration(12, "Books", "tally", {{"tally_company_guid", kAcmeGuid}});
  world_.bind(mine);
  ASSERT_TRUE(connect().resolved);
  // The config is read to confirm that the remembered integration belongs to the open company. The
  // bind is then posted again even though the GUID already matches.
  EXPECT_EQ(cloud_calls(),
            (std::vector<std::string>{config_path(mine),
                                      "POST /api/tally/" + std::to_string(mine) + "/bind"}));
  expect_bound(mine);

  // The remembered one is gone in the cloud: the first unbound one of the list is taken.
  test::World other;
  const auto unbound = other.cloud->add_integration(12, "Spare");
  // The service has no integration 999, so the remembered id leads nowhere and the connect falls
  // back to the list. The new id must replace 999 in the vault.
  other.bind(999);
  auto answer = test::call_command(pool_, other.state(), "tally_connect",
                                   {{"name", "Books"}, {"companyId", 12}});
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value["integration_id"], unbound);
  EXPECT_EQ(other.stored("tally.integration_id"), std::to_string(unbound));
}

// An integration bound to another Tally company is not deleted on sight. The connect reads its
// config, passes it over and tries a create; only after the conflict does it list again, delete
// the stale one and create once more. This is why the list, the config and the create each occur
// twice in the expected requests.
TEST_F(BindingTest, ConnectFreesAStaleIntegrationOnlyWhenTheCreateConflicts) {
  const auto stale =
      world_.cloud->add_integration(12, "Old", "tally", {{"tally_company_guid", kBetaGuid}});
  test::LogCapture capture;
  const auto answer = connect();
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  const std::int64_t id = answer.value["integration_id"];
  EXPECT_NE(id, stale);
  EXPECT_EQ(world_.cloud->integration(stale), std::nullopt);  // deleted
  const auto freed =
      capture.with_message("freeing stale Tally integration bound to a different company");
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0]["level"], "WARN");
  EXPECT_EQ(freed[0]["fields"]["integration_id"], stale);
  EXPECT_EQ(cloud_calls(),
            (std::vector<std::string>{
                "GET /api/integrations", config_path(stale), "POST /api/integrations",
                "GET /api/integrations", config_path(stale),
                "DELETE /api/integrations/" + std::to_string(stale), "POST /api/integrations",
                "POST /api/tally/" + std::to_string(id) + "/bind"}));
  expect_bound(id);
}

TEST_F(BindingTest, ConnectRefusals) {
  struct Case {
    const char* label;
    std::function<void(Rig&)> arrange;
    const char* code;
    const char* kind;
    std::optional<std::string> detail;
    bool cloud_called;
  } cases[] = {
      {"company not among the cached ones",
       [](Rig& t) {
         // The connect asks for company 12, which this list leaves out.
         t.cache_companies({7, 8});
       },
       "VQ-COMPANY-FORBIDDEN", "invalid_input", "You don't have access to that company.", false},
      {"no company open", [](Rig& t) { t.world_.tally_fake->set_open_company(std::nullopt); },
       "VQ-TALLY-NO-COMPANY", "invalid_input",
       "No company is open in Tally. Open the company you want to connect.", false},
      {"Tally closed", [](Rig& t) { t.world_.tally_fake->refuse_connections(); },
       "VQ-TALLY-NET-001", "tally_unreachable", std::nullopt, false},
      {"the create conflicts and nothing stale is found",
       [](Rig& t) {
         // The account has no integration at all, so the second look after the 409 finds nothing
         // to free and the connect gives up with a request to retry.
         fake::Refusal r;
         r.method = "POST";
         r.path = "/api/integrations";
         r.status = 409;
         r.body = R"({"detail": "exists"})";
         t.world_.cloud->refuse(r);
       },
       "VQ-INT-409", "invalid_input",
       "A Tally integration already exists for this company but could not be loaded. Please "
       "retry.",
       true},
      {"the token is refused", [](Rig& t) { t.world_.cloud->set_token("rotated"); }, "VQ-INT-401",
       "unauthenticated", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps one case's refused connections or changed token from leaking
    // into the next.
    Rig t;
    c.arrange(t);
    // Drops whatever the setup sent to Tally, so that the check for no requests below counts the
    // connect alone.
    t.world_.tally_fake->clear_requests();
    const auto answer = t.connect(12);
    ASSERT_FALSE(answer.resolved) << c.label;
    EXPECT_EQ(answer.value["code"], c.code) << c.label;
    EXPECT_EQ(answer.value["type"], c.kind) << c.label;
    // A case without a detail leaves the detail unchecked; it does not demand that there is none.
    if (c.detail) {
      EXPECT_EQ(answer.value["detail"], *c.detail) << c.label;
    }
    // The company check and the look into Tally both come before the service is contacted, so only
    // the 409 and 401 cases expect cloud calls. A refusal at either stage must leave no part of a
    // binding stored.
    EXPECT_EQ(!t.world_.cloud->calls().empty(), c.cloud_called) << c.label;
    EXPECT_EQ(t.world_.stored("tally.integration_id"), std::nullopt) << c.label;
    EXPECT_EQ(t.world_.stored("tally.company_guid"), std::nullopt) << c.label;
    // The access check comes even before Tally is asked which company is open.
    if (std::string(c.code) == "VQ-COMPANY-FORBIDDEN") {
      EXPECT_TRUE(t.world_.tally_fake->requests().empty());
    }
  }
}

TEST_F(BindingTest, ConnectWithoutAGuidAndWithAFailingVault) {
  Json scenario = test::two_company_scenario();
  // Without a GUID there is nothing stable to compare the open company with later, so the connect
  // refuses rather than binding by name.
  scenario["companies"][0].erase("guid");
  test::World w(scenario);
  auto refused =
      test::call_command(pool_, w.state(), "tally_connect", {{"name", "Books"}, {"companyId", 12}});
  ASSERT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value["code"], "VQ-TALLY-NO-GUID");
  EXPECT_EQ(refused.value["detail"],
            "Tally did not provide a company GUID, so this company cannot be connected safely.");

  // One write fails: the others are made and the connect succeeds.
  cache_companies({12, 13});
  // The settings are written one by one and a failed write does not undo or stop the rest, so the
  // name and the cloud company id are stored while the GUID is missing.
  world_.vault->fail_set("tally.company_guid");
  const auto answer = connect(12);
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(world_.stored("tally.company_guid"), std::nullopt);
  EXPECT_EQ(world_.stored("tally.company_name"), "Acme Traders");
  EXPECT_EQ(world_.stored("tally.vq_company_id"), "12");
}

// Batches of two companies in every state.
struct SeededQueue {
  std::vector<support::Uuid> company12, company13;  // one session per batch
};

// Fills the queue with eight batches, four for each company: pending, done, failed and dead
// letter. Each batch gets its own session, so the session ids kept in the result are enough to
// count the surviving rows per company.
SeededQueue seed(sqlite::TallyPushRepository& store) {
  SeededQueue q;
  auto add = [&](const std::string& company, int seq) {
    ports::NewPushBatch b;
    b.id = support::uuid_v7();
    b.session_id = support::uuid_v7();
    b.resource_type = "account";
    // The key does not contain the cloud company: sequence 1 gives
    // "tally-0b6c8d9e-account-group-1-7" for both 12 and 13, and both inserts are expected to
    // succeed.
    b.batch_key = "tally-0b6c8d9e-account-group-" + std::to_string(seq) + "-7";
    b.records_json = "[]";
    b.seq = seq;
    b.total_records = 1;
    EXPECT_TRUE(store.insert_batch(b, company));
    (company == "12" ? q.company12 : q.company13).push_back(b.session_id);
    // Returning the batch id lets the calls below insert a batch and move it to its state in one
    // expression.
    return b.id;
  };
  for (const std::string company : {"12", "13"}) {
    add(company, 1);                                                  // pending
    EXPECT_TRUE(store.mark_done(add(company, 2)));                    // done
    EXPECT_TRUE(store.mark_failed(add(company, 3), "x", 60, false));  // failed
    EXPECT_TRUE(store.mark_failed(add(company, 4), "x", 0, true));    // dead letter
  }
  return q;
}

// Counts the rows left across the sessions. A failed read is reported as a test failure, so it
// cannot pass unnoticed as a count of zero.
std::size_t rows_of(sqlite::TallyPushRepository& store,
                    const std::vector<support::Uuid>& sessions) {
  std::size_t n = 0;
  for (const auto& session : sessions) {
    auto rows = store.list_session(session);
    EXPECT_TRUE(rows);
    if (rows) n += rows->size();
  }
  return n;
}

// Two identities are separated here: the watermarks and other memories are keyed by Tally GUID,
// while batches belong to a cloud company id. The disconnect has to clear Acme's keys and company
// 12's batches, and leave Beta's keys and company 13's batches alone.
TEST_F(BindingTest, DisconnectDropsTheBoundCompanysUnsentWorkAndMemoriesOnly) {
  const auto id =
      world_.cloud->add_integration(12, "Books", "tally", {{"tally_company_guid", kAcmeGuid}});
  world_.bind(id);
  world_.put("app.active_company_id", "12");
  for (const char* kind : {"master", "voucher"}) {
    // The values differ, 10 for Acme and 20 for Beta, so a mix-up of the two GUIDs would show in
    // the checks below.
    world_.put(push::local_watermark_key(kAcmeGuid, kind), "10");
    world_.put(push::local_watermark_key(kBetaGuid, kind), "20");
  }
  world_.put(push::unsupported_types_key(kAcmeGuid), R"(["inventory"])");
  world_.put(push::backfill_due_key(kAcmeGuid), "1");
  world_.put(push::backfill_due_key(kBetaGuid), "1");
  const auto queue = seed(*store_);

  test::LogCapture capture;
  const auto answer = call("tally_disconnect");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(world_.cloud->integration(id), std::nullopt);
  for (const char* key : {"tally.integration_id", "tally.company_guid", "tally.company_name",
                          "tally.vq_company_id"}) {
    EXPECT_EQ(world_.stored(key), std::nullopt) << key;
  }
  EXPECT_EQ(world_.stored(push::local_watermark_key(kAcmeGuid, "master")), std::nullopt);
  EXPECT_EQ(world_.stored(push::unsupported_types_key(kAcmeGuid)), std::nullopt);
  EXPECT_EQ(world_.stored(push::backfill_due_key(kAcmeGuid)), std::nullopt);
  // What is not this binding's stays.
  EXPECT_EQ(world_.stored(push::local_watermark_key(kBetaGuid, "voucher")), "20");
  EXPECT_EQ(world_.stored(push::backfill_due_key(kBetaGuid)), "1");
  // The chosen company and the sign-in are not part of the binding, so they outlive it.
  EXPECT_EQ(world_.stored("app.active_company_id"), "12");
  EXPECT_EQ(world_.stored("auth.access_token"), test::kToken);
  // Company 12's batches all go, settled ones too; company 13 keeps everything.
  EXPECT_EQ(rows_of(*store_, queue.company12), 0u);
  EXPECT_EQ(rows_of(*store_, queue.company13), 4u);
  EXPECT_EQ(capture.with_message("Tally integration disconnected").size(), 1u);
}

TEST_F(BindingTest, DisconnectWithAnotherCompanyActiveLeavesNoBatchForALaterBinding) {
  ASSERT_TRUE(connect(12).resolved);
  // The active company now differs from the bound one, 12. Choosing the batches by the active
  // company would delete 13's rows and leave 12's behind.
  world_.put("app.active_company_id", "13");
  const auto queue = seed(*store_);
  const auto answer = call("tally_disconnect");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(rows_of(*store_, queue.company12), 0u) << "the bound company's, not the active one's";
  EXPECT_EQ(rows_of(*store_, queue.company13), 4u);

  // The same cloud company bound to another Tally company finds nothing to send or requeue.
  world_.tally_fake->set_open_company("Beta & Sons");
  world_.put("app.active_company_id", "12");
  ASSERT_TRUE(connect(12).resolved);
  // Clears the requests made by the connect, so that only what the retry sends is examined below.
  world_.cloud->clear_calls();
  (void)call("tally_push_retry_failed");
  EXPECT_EQ(rows_of(*store_, queue.company12), 0u);
  // Leftover batches of company 12 would hold Acme's data, and a push now would send it to the
  // integration bound to Beta.
  for (const auto& c : cloud_calls()) EXPECT_EQ(c.find("/push"), std::string::npos) << c;
}

// With no integration remembered there is nothing to delete in the cloud and no company whose
// batches could be dropped, yet the command still succeeds.
TEST_F(BindingTest, DisconnectWithNothingBoundTouchesNoServiceAndNoStore) {
  const auto queue = seed(*store_);
  world_.vault->clear_writes();
  const auto answer = call("tally_disconnect");
  ASSERT_TRUE(answer.resolved);
  EXPECT_TRUE(world_.cloud->calls().empty());
  EXPECT_EQ(rows_of(*store_, queue.company12), 4u);
  // The four settings are removed even when absent, which also clears a partly stored binding. The
  // comparison fixes their order as well.
  EXPECT_EQ(world_.vault->writes(),
            (std::vector<std::string>{"remove tally.integration_id", "remove tally.company_guid",
                                      "remove tally.company_name", "remove tally.vq_company_id"}));
}

TEST_F(BindingTest, DisconnectFinishesWhenTheIntegrationIsAlreadyGone) {
  world_.bind(4242);  // unknown to the service
  // The wrapper is built around the existing client and answers the delete with NotFound. The
  // disconnect takes that as already done and goes on to clear the settings, so a binding to a
  // vanished integration cannot get stuck.
  auto scripted = std::make_shared<test::ScriptedIntegrations>(world_.integrations);
  scripted->fail_delete(IntegrationsError{IntegrationsError::NotFound, ""});
  world_.integrations = scripted;
  const auto answer = call("tally_disconnect");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(world_.stored("tally.integration_id"), std::nullopt);
  EXPECT_EQ(world_.stored("tally.company_guid"), std::nullopt);
}

TEST_F(BindingTest, DisconnectRefusalsChangeNothing) {
  const auto id = world_.cloud->add_integration(12, "Books");
  world_.bind(id);
  const auto queue = seed(*store_);

  // The service fails the delete.
  fake::Refusal r;
  r.method = "DELETE";
  r.path = "/api/integrations/*";
  r.status = 503;
  // The 503 is used up by the first disconnect: the last one in this test succeeds without the
  // refusal being withdrawn.
  world_.cloud->refuse(r);
  auto failed = call("tally_disconnect");
  ASSERT_FALSE(failed.resolved);
  EXPECT_EQ(failed.value["code"], "VQ-INT-NET");
  // The delete comes first, so its failure leaves the binding and all four batches in place and
  // the command can be repeated.
  expect_bound(id);
  EXPECT_EQ(rows_of(*store_, queue.company12), 4u);

  // A push start holds the sync lock: refused at once, not waited for.
  auto held = state()->push->lock_sync();
  const auto started = std::chrono::steady_clock::now();
  auto busy = call("tally_disconnect");
  // The lock stays held during the call, so a disconnect that waited for it would not get through.
  // The bound is generous; it only has to tell a refusal from a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(busy.resolved);
  EXPECT_EQ(busy.value["code"], "VQ-DISCONNECT-BUSY");
  EXPECT_EQ(busy.value["type"], "invalid_input");
  EXPECT_EQ(busy.value["detail"],
            "A sync is running. Wait for it to finish (or stop it) before disconnecting.");
  expect_bound(id);
  // The lock is tried before the cloud delete, so a busy answer must leave the integration in the
  // service.
  EXPECT_TRUE(world_.cloud->integration(id).has_value());
  held.unlock();

  // Free again: it goes through.
  EXPECT_TRUE(call("tally_disconnect").resolved);
}

// Only the latest session decides whether a sync counts as running. The seeded pending batch of
// company 12 sits in an older session and is still unsent when the second disconnect succeeds.
TEST_F(BindingTest, DisconnectWaitsForNoRunningSessionButRefusesIt) {
  const auto id = world_.cloud->add_integration(12, "Books");
  world_.bind(id);
  seed(*store_);
  // The latest session of the bound company still has a batch to send.
  ports::NewPushBatch running;
  running.id = support::uuid_v7();
  running.session_id = support::uuid_v7();
  running.resource_type = "account";
  running.batch_key = "tally-0b6c8d9e-account-group-9-7";
  running.records_json = "[]";
  running.seq = 9;
  running.total_records = 3;
  // Inserted after the seeded batches so that its session is the newest one for company 12.
  ASSERT_TRUE(store_->insert_batch(running, "12"));
  const auto busy = call("tally_disconnect");
  ASSERT_FALSE(busy.resolved);
  EXPECT_EQ(busy.value["code"], "VQ-DISCONNECT-BUSY");
  expect_bound(id);
  EXPECT_EQ(rows_of(*store_, {running.session_id}), 1u);

  // The session ends with errors: the disconnect goes through.
  ASSERT_TRUE(store_->mark_failed(running.id, "refused", 0, true));
  // The final true in the call above made the batch a dead letter, so its session has nothing left
  // to send and no longer blocks.
  const auto done = call("tally_disconnect");
  ASSERT_TRUE(done.resolved) << done.value.dump();
  EXPECT_EQ(world_.stored("tally.integration_id"), std::nullopt);
}

// Pins the order of cloud delete, queue, then settings. Because the settings outlive a store
// failure, the disconnect can be run again, and the integration that is then missing from the
// service counts as already deleted.
TEST_F(BindingTest, AStoreThatFailsStopsTheDisconnectAfterTheCloudDelete) {
  const auto id = world_.cloud->add_integration(12, "Books");
  world_.bind(id);
  world_.put(push::backfill_due_key(kAcmeGuid), "1");
  // The queue's table is gone: every write to it fails.
  ASSERT_TRUE(store_->with_connection(
      [](sqlite3* db) { return sqlite::exec(db, "DROP TABLE tally_push_batch"); }));
  test::LogCapture capture;
  const auto answer = call("tally_disconnect");
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value["code"], "VQ-PUSH-STORE");
  EXPECT_EQ(answer.value["type"], "internal");
  EXPECT_FALSE(answer.value.contains("detail"));
  const auto logged = capture.with_message("push store error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(world_.cloud->integration(id), std::nullopt);  // already deleted
  expect_bound(id);                                        // the settings stay
  // The memories are kept too, so nothing local is cleared before the queue has been dealt with.
  EXPECT_EQ(world_.stored(push::backfill_due_key(kAcmeGuid)), "1");
}

// Uses the same cloud company 12 with a different Tally company the second time. Any GUID or name
// left over from Acme would fail the check of the new binding or keep the gate from matching the
// open company.
TEST_F(BindingTest, ConnectAfterDisconnectStartsFresh) {
  ASSERT_TRUE(connect().resolved);
  ASSERT_TRUE(call("tally_disconnect").resolved);
  EXPECT_EQ(tally_link_status(*state()).gate, GateState::Unbound);
  world_.tally_fake->set_open_company("Beta & Sons");
  const auto again = connect(12);
  ASSERT_TRUE(again.resolved) << again.value.dump();
  expect_bound(again.value["integration_id"], kBetaGuid, "Beta & Sons");
  EXPECT_EQ(tally_link_status(*state()).gate, GateState::Matched);
}

}  // namespace
}  // namespace vq::app
