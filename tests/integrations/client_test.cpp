// The integrations client against the fake integrations service over real loopback HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/integrations/client.hpp"
#include "common/log_capture.hpp"
#include "fake_integrations/fake_integrations.hpp"
#include "support/fakes/vault.hpp"

namespace vq::integrations {
namespace {

using fake::DispatchPlan;
using fake::FakeIntegrations;
using fake::RecordedCall;
using fake::Refusal;
using ports::DispatchStatus;
using ports::IntegrationsError;
using support::Json;
using ::testing::HasSubstr;

// Drives the integrations client through real HTTP requests to a fake service and checks both
// ends: the request the fake recorded and the value or error the client returned. The fixture
// starts the fake and hands a client the same token through a fake vault, so a test changes
// behaviour by editing vault entries or by scripting one answer of the fake. Recorded calls pile
// up until they are cleared, which is why tests that look at a single request clear them first.
// The later tests cover what the operations share: token, company header, base address, error
// mapping, logging and use from several threads.
constexpr const char* kToken = "tok-5ecret-7a1c";

// Holds the fake service, the vault and a client wired to both. The token and company are looked
// up in the vault at call time, so tests may change entries after the client was built and see the
// next request change.
class ClientTest : public ::testing::Test {
 protected:
  // Starts the fake before building the client, because the client needs the address that goes
  // with the started port. If the start fails, ASSERT leaves SetUp and googletest skips the test
  // body, so client_ is not used while null.
  void SetUp() override {
    fake::Scenario scenario;
    // The fake expects the same token that goes into the vault below; with the two out of step,
    // ordinary requests would be refused.
    scenario.token = kToken;
    fake_ = std::make_unique<FakeIntegrations>(std::move(scenario));
    auto port = fake_->start();
    ASSERT_TRUE(port) << port.error();
    vault_->set("auth.access_token", kToken);
    client_ = make_client(fake_->base_url());
  }

  // Builds a further client on the shared vault, so token and company entries apply to it as well.
  // EXPECT is used because ASSERT cannot leave a function that returns a value; a failed build is
  // recorded and gives null, which the caller would then dereference.
  std::shared_ptr<IntegrationsClient> make_client(
      const std::string& base, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto c = new_integrations_client({.base_url = base, .timeout = timeout}, vault_);
    EXPECT_TRUE(c) << c.error().debug();
    return c ? *c : nullptr;
  }

  // The only recorded call (fails the test when there is not exactly one).
  RecordedCall only_call() {
    // With no call at all an empty RecordedCall comes back, so the checks that follow fail on its
    // fields instead of reading from an empty vector. With several calls it is the last one.
    auto calls = fake_->calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? RecordedCall{} : calls.back();
  }

  // Puts the integration straight into the fake with its company guid set. No bind_tally request
  // is made, so only_call still counts from zero afterwards.
  std::int64_t bound_integration(std::int64_t company, const std::string& guid) {
    return fake_->add_integration(company, "Books", "tally", Json{{"tally_company_guid", guid}});
  }

  // The guid is fixed to guid-1, so the target integration must be bound to that guid or the push
  // ends in Conflict. Batch number and total stay unset and are then left out of the body.
  ports::RecordsBatch batch(const std::string& key, std::vector<Json> records = {}) {
    ports::RecordsBatch b;
    b.tally_company_guid = "guid-1";
    b.resource_type = ports::ResourceType::SalesInvoice;
    b.batch_key = key;
    b.records = std::move(records);
    return b;
  }

  // Declared before client_ and therefore destroyed after it, as members go in reverse order.
  std::unique_ptr<FakeIntegrations> fake_;
  // Made by its initializer, so it exists before SetUp stores the token and passes it to the
  // client.
  std::shared_ptr<vq::test::FakeVault> vault_ = std::make_shared<vq::test::FakeVault>();
  std::shared_ptr<IntegrationsClient> client_;
};

// ---- operations ---------------------------------------------------------------------------------

TEST_F(ClientTest, CreateIntegrationSendsTheCompanyItWasGiven) {
  // A decoy: the vault names company 99, yet body and header must both carry the 12 passed as
  // argument.
  vault_->set("tally.vq_company_id", "99");
  auto ref = client_->create_integration("Books \"Main\"", 12);
  ASSERT_TRUE(ref) << ref.error().debug();
  auto call = only_call();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/api/integrations");
  // Comparing the whole text pins the member order and the escaping of the quotes in the name,
  // which a parsed comparison of members would not show.
  EXPECT_EQ(call.body, R"({"company_id":12,"name":"Books \"Main\"","type":"tally"})");
  EXPECT_EQ(call.header("X-Company-Id"), "12");
  EXPECT_EQ(call.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  EXPECT_EQ(call.header("User-Agent"), "Velquor-Desktop/0.8.1");
  ASSERT_TRUE(fake_->integration(ref->id));
  EXPECT_EQ((*fake_->integration(ref->id))["company_id"], 12);

  // The service keeps one Tally integration per company and explains its refusal.
  auto again = client_->create_integration("Books", 12);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            (IntegrationsError{IntegrationsError::Conflict,
                               "A Tally integration already exists for this company"}));
}

TEST_F(ClientTest, ListIntegrationsKeepsTallyOnesInServerOrder) {
  const auto a = fake_->add_integration(12, "one", "tally");
  fake_->add_integration(12, "other", "zoho");
  // The capital T is deliberate. The type is matched without regard to case, so this entry belongs
  // in the result while the zoho one does not.
  const auto b = fake_->add_integration(12, "two", "Tally");
  fake_->add_integration(13, "foreign", "tally");
  // Company 13 owns an integration too, so using the vault's company instead of the argument would
  // return the foreign entry.
  vault_->set("tally.vq_company_id", "13");

  auto ids = client_->list_integrations(12);
  ASSERT_TRUE(ids) << ids.error().debug();
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{a, b}));
  auto call = only_call();
  EXPECT_EQ(call.method, "GET");
  // Since only_call accepts exactly one request, this also shows that a page with fewer than 100
  // entries leads to no second one.
  EXPECT_EQ(call.target, "/api/integrations?skip=0&limit=100");
  EXPECT_EQ(call.header("X-Company-Id"), "12");
  EXPECT_TRUE(call.body.empty());
  EXPECT_FALSE(call.has_header("Content-Type"));

  // A company without integrations gives a successful empty list, not NotFound.
  auto none = client_->list_integrations(77);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Despite its name, refuse can script a success as well. The answer is used up by one matching
  // call, after which the fake behaves normally again. Here valid JSON of the wrong shape, an
  // object in place of an array, must end as Decode.
  fake_->refuse(
      {.method = "GET", .path = "/api/integrations", .status = 200, .body = R"({"items": []})"});
  auto object = client_->list_integrations(12);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().kind, IntegrationsError::Decode);
}

TEST_F(ClientTest, DeleteIntegrationTreatsGoneAsDone) {
  const auto id = fake_->add_integration(12, "one");
  // The operation takes no company argument, so the header has to come from the vault. With no
  // bound company stored, the active one is used.
  vault_->set("app.active_company_id", "12");
  ASSERT_TRUE(client_->delete_integration(id));
  EXPECT_FALSE(fake_->integration(id));
  auto call = only_call();
  EXPECT_EQ(call.method, "DELETE");
  EXPECT_EQ(call.target, "/api/integrations/" + std::to_string(id));
  EXPECT_EQ(call.header("X-Company-Id"), "12");
  EXPECT_EQ(call.status, 204);

  // A 404 counts as success here, so repeating a delete does no harm. Other operations, such as
  // bind_tally and tally_config, report it as NotFound.
  EXPECT_TRUE(client_->delete_integration(id));  // 404 now
  EXPECT_EQ(fake_->calls().back().status, 404);

  // Only the missing integration is forgiven: a 409 still comes back as an error with the
  // service's own explanation.
  fake_->refuse({.method = "DELETE",
                 .path = "/api/integrations/*",
                 .status = 409,
                 .body = R"({"detail": "push running"})"});
  auto refused = client_->delete_integration(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (IntegrationsError{IntegrationsError::Conflict, "push running"}));

  // Any 2xx succeeds whatever its body.
  fake_->refuse(
      {.method = "DELETE", .path = "/api/integrations/*", .status = 200, .body = "not json"});
  EXPECT_TRUE(client_->delete_integration(id));
}

TEST_F(ClientTest, BindTallyLeavesOutAbsentMembers) {
  const auto id = fake_->add_integration(12, "one");
  // Another decoy: binding takes its company from the argument 12, not from this entry.
  vault_->set("tally.vq_company_id", "99");
  auto config = client_->bind_tally(id, 12, {.tally_company_guid = "guid-1"});
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(config->integration_id, id);
  EXPECT_EQ(config->tally_company_guid, "guid-1");
  EXPECT_FALSE(config->tally_company_name);
  auto call = only_call();
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/bind");
  // Unset optional members are left out altogether; writing them as null would change this text.
  EXPECT_EQ(call.body, R"({"tally_company_guid":"guid-1"})");
  EXPECT_EQ(call.header("X-Company-Id"), "12");

  fake_->clear_calls();
  auto named = client_->bind_tally(id, 12,
                                   {.tally_company_guid = "guid-1",
                                    .tally_company_name = "Acme & Sons",
                                    .mapping_bundle_version = "m-2"});
  ASSERT_TRUE(named) << named.error().debug();
  EXPECT_EQ(named->tally_company_name, "Acme & Sons");
  EXPECT_EQ(named->mapping_bundle_version, "m-2");
  EXPECT_EQ(
      only_call().body,
      R"({"tally_company_guid":"guid-1","tally_company_name":"Acme & Sons","mapping_bundle_version":"m-2"})");

  // An id 1000 past the one just added is unknown to the fake, so it answers 404.
  auto missing = client_->bind_tally(id + 1000, 12, {.tally_company_guid = "g"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IntegrationsError::NotFound);
}

TEST_F(ClientTest, TallyConfigReadsTheServersRecord) {
  const auto id = fake_->add_integration(12, "one", "tally",
                                         Json{{"tally_company_guid", "guid-1"},
                                              {"last_synced_alterid_master", 10},
                                              {"last_synced_alterid_voucher", 20},
                                              {"sync_enabled", true}});
  auto config = client_->tally_config(id);
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(config->tally_company_guid, "guid-1");
  EXPECT_EQ(config->last_synced_alterid_master, 10);
  EXPECT_EQ(config->last_synced_alterid_voucher, 20);
  EXPECT_TRUE(config->sync_enabled);
  auto call = only_call();
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/config");
  EXPECT_FALSE(call.has_header("Content-Type"));

  const std::string path = "/api/tally/" + std::to_string(id) + "/config";
  // Pairs a scripted 200 body with the check on what the client makes of it. The checks are
  // lambdas returning void, so a failing ASSERT inside one ends that check alone and the loop goes
  // on.
  struct Case {
    std::string body;
    std::function<void(const std::expected<ports::TallyConfig, IntegrationsError>&)> check;
  };
  // The table fixes which members the decoder insists on. Without integration_id, or with an empty
  // body, the reply is a Decode error. A missing sync_enabled reads as false, and a null guid
  // reads as absent.
  const std::vector<Case> cases{
      {R"({"integration_id": 3})",
       [](const auto& r) {
         ASSERT_TRUE(r);
         EXPECT_FALSE(r->sync_enabled);
       }},
      {R"({"integration_id": 3, "tally_company_guid": null})",
       [](const auto& r) {
         ASSERT_TRUE(r);
         EXPECT_FALSE(r->tally_company_guid);
       }},
      {R"({"tally_company_guid": "g"})",
       [](const auto& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().kind, IntegrationsError::Decode);
       }},
      {"",
       [](const auto& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().kind, IntegrationsError::Decode);
       }},
  };
  for (const auto& c : cases) {
    // One script feeds one call, so it has to be set again for the next body.
    fake_->refuse({.method = "GET", .path = path, .status = 200, .body = c.body});
    SCOPED_TRACE(c.body);
    c.check(client_->tally_config(id));
  }

  auto missing = client_->tally_config(id + 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IntegrationsError::NotFound);
}

TEST_F(ClientTest, HeartbeatReportsAgentAndMachine) {
  const auto id = bound_integration(12, "guid-1");
  auto config = client_->heartbeat(id, "0.8.1", "machine-7");
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(config->desktop_agent_version, "0.8.1");
  // The time is not part of the request body checked below, so it has to come from the service's
  // reply.
  EXPECT_TRUE(config->agent_last_heartbeat);
  auto call = only_call();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/heartbeat");
  EXPECT_EQ(call.body, R"({"desktop_agent_version":"0.8.1","desktop_machine_id":"machine-7"})");
}

TEST_F(ClientTest, PushRecordsWritesTheBatchInMemberOrder) {
  const auto id = bound_integration(12, "guid-1");
  vault_->set("tally.vq_company_id", "12");
  // Records are written exactly as passed, their own member order included.
  Json record = Json::object();
  // These names are deliberately out of alphabetical order. A JSON type that sorts its members
  // would put alterid first and break the body comparison below.
  record["guid"] = "v-1";
  record["amount"] = "-1,200.50";
  record["alterid"] = 31;
  auto sent = client_->push_records(id, batch("k1", {record, Json{{"guid", "v-2"}}}));
  ASSERT_TRUE(sent) << sent.error().debug();
  EXPECT_EQ(sent->status, DispatchStatus::Queued);
  EXPECT_EQ(sent->batch_key, "k1");
  EXPECT_EQ(sent->resource_type, "sales_invoice");
  EXPECT_EQ(sent->accepted_records, 2u);
  auto call = only_call();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/records");
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  EXPECT_EQ(call.header("X-Company-Id"), "12");
  EXPECT_EQ(call.body,
            R"({"tally_company_guid":"guid-1","resource_type":"sales_invoice","batch_key":"k1",)"
            R"("records":[{"guid":"v-1","amount":"-1,200.50","alterid":31},{"guid":"v-2"}]})");

  // The same key again: the service answers the dispatch it already has.
  auto again = client_->push_records(id, batch("k1", {record}));
  ASSERT_TRUE(again);
  // This second push carries one record where the first had two, yet the same dispatch id comes
  // back. The batch key alone decides, so changed records under a used key do not create a new
  // dispatch.
  EXPECT_EQ(again->dispatch_id, sent->dispatch_id);
  EXPECT_EQ(fake_->dispatch_count(), 1u);

  fake_->clear_calls();
  auto numbered = batch("k2");
  numbered.resource_type = ports::ResourceType::DebitNote;
  numbered.batch_number = 2;
  // The value lies above 2147483647, the largest signed 32-bit number, but fits an unsigned one.
  // Passing it through a signed int would send a negative total.
  numbered.total_batches = 4000000000u;
  ASSERT_TRUE(client_->push_records(id, numbered));
  // An empty record list is written as [] and not left out, unlike the unset optional members.
  EXPECT_EQ(only_call().body,
            R"({"tally_company_guid":"guid-1","resource_type":"debit_note","batch_key":"k2",)"
            R"("batch_number":2,"total_batches":4000000000,"records":[]})");
}

TEST_F(ClientTest, PushRecordsRefusals) {
  const auto id = bound_integration(12, "guid-1");
  // The limit of one record holds for the rest of the test. The later pushes send no records, so
  // they stay under it and reach the refusal they are meant to show.
  fake_->set_max_records_per_batch(1);
  auto big = client_->push_records(id, batch("k1", {Json{{"guid", "a"}}, Json{{"guid", "b"}}}));
  ASSERT_FALSE(big);
  // The message is empty by rule: for this kind the client passes on no text from the service.
  EXPECT_EQ(big.error(), (IntegrationsError{IntegrationsError::PayloadTooLarge, ""}));

  fake_->set_unsupported_resource_types({"sales_invoice"});
  auto unsupported = client_->push_records(id, batch("k1"));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(),
            (IntegrationsError{IntegrationsError::Validation,
                               "resource type sales_invoice is not supported yet"}));
  // Lifted again so that the company mismatch further down is not answered with this refusal
  // instead.
  fake_->set_unsupported_resource_types({});

  fake_->refuse({.method = "POST",
                 .path = "/api/tally/*/records",
                 .status = 422,
                 .body = R"({"detail": [{"loc": ["body", "records", 0], "msg": "bad"}]})"});
  auto invalid = client_->push_records(id, batch("k1"));
  ASSERT_FALSE(invalid);
  // A detail that is not a string is kept as JSON text. It is written out anew in compact form, so
  // the blanks of the scripted body are gone from the message.
  EXPECT_EQ(invalid.error(), (IntegrationsError{IntegrationsError::Validation,
                                                R"([{"loc":["body","records",0],"msg":"bad"}])"}));

  // The integration is bound to guid-1, so a batch naming guid-2 conflicts even though its key is
  // unused.
  auto other_company = batch("k1");
  other_company.tally_company_guid = "guid-2";
  auto conflict = client_->push_records(id, other_company);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, IntegrationsError::Conflict);

  // A record that cannot be written as JSON (text that is not UTF-8) is refused before sending.
  fake_->clear_calls();
  auto unwritable = client_->push_records(id, batch("k1", {Json{{"guid", "\xff"}}}));
  ASSERT_FALSE(unwritable);
  // Network also covers a request that could not be put together, so this kind does not prove that
  // anything was sent.
  EXPECT_EQ(unwritable.error().kind, IntegrationsError::Network);
  EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(ClientTest, DispatchStatusFollowsTheStateMachine) {
  const auto id = bound_integration(12, "guid-1");
  // Two looks are answered with processing before the outcome shows. Of the three queries below,
  // the first and second give Processing and the third gives Completed.
  fake_->set_dispatch_plan({.processing_looks = 2, .outcome = "completed"});
  ASSERT_TRUE(client_->push_records(id, batch("k1", {Json{{"guid", "a"}}, Json{{"guid", "b"}}})));

  std::vector<DispatchStatus> seen;
  std::optional<ports::Dispatch> last;
  // Asks exactly as often as the plan needs, without waiting, because the fake moves on by queries
  // and not by time.
  for (int i = 0; i < 3; ++i) {
    auto d = client_->dispatch_status(id, "k1");
    ASSERT_TRUE(d) << d.error().debug();
    seen.push_back(d->status);
    last = *d;
  }
  EXPECT_EQ(seen,
            (std::vector<DispatchStatus>{DispatchStatus::Processing, DispatchStatus::Processing,
                                         DispatchStatus::Completed}));
  ASSERT_TRUE(last->counts);
  // Both pushed records went through, so the first count is 2 and the rest are 0.
  EXPECT_EQ(*last->counts, (ports::Counts{2, 0, 0, 0, 0}));
  EXPECT_TRUE(last->ingest_batch_id);
  auto calls = fake_->calls();
  EXPECT_EQ(calls.back().method, "GET");
  EXPECT_EQ(calls.back().target, "/api/tally/" + std::to_string(id) + "/records/k1");

  // The dispatch id from the send's reply names it as well.
  auto by_id = client_->dispatch_status(id, std::to_string(last->dispatch_id));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->batch_key, "k1");

  auto missing = client_->dispatch_status(id, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IntegrationsError::NotFound);
}

TEST_F(ClientTest, DispatchOutcomesCarryErrorsWarningsAndMessages) {
  const auto id = bound_integration(12, "guid-1");
  // With processing_looks at 0 the first query already shows the outcome, so each key below needs
  // a single query. Plans are set per key, which lets one integration hold three dispatches that
  // end differently.
  fake_->set_dispatch_plan_for_key(
      "partial", {.processing_looks = 0,
                  .outcome = "partial",
                  .errors = {Json{{"external_id", "b"}, {"message", "ledger missing"}},
                             Json{{"external_id", nullptr}, {"message", "unnamed"}}},
                  .warnings = {Json{{"resource_type", "client"},
                                    {"external_id", "a"},
                                    {"code", "registered_missing_gstin"},
                                    {"message", "GSTIN missing"}}}});
  fake_->set_dispatch_plan_for_key(
      "failed", {.processing_looks = 0, .outcome = "failed", .error_message = "ingest down"});
  fake_->set_dispatch_plan_for_key("skipped", {.processing_looks = 0, .outcome = "skipped"});
  const std::vector<Json> records{Json{{"guid", "a"}}, Json{{"guid", "b"}}, Json{{"guid", "c"}}};
  for (const char* key : {"partial", "failed", "skipped"}) {
    ASSERT_TRUE(client_->push_records(id, batch(key, records)));
  }

  auto partial = client_->dispatch_status(id, "partial");
  ASSERT_TRUE(partial) << partial.error().debug();
  EXPECT_EQ(partial->status, DispatchStatus::Partial);
  ASSERT_EQ(partial->errors.size(), 2u);
  EXPECT_EQ(partial->errors[0], (ports::RecordError{"b", "ledger missing"}));
  // A null external_id becomes an absent value; the error entry itself is kept, with its message.
  EXPECT_EQ(partial->errors[1], (ports::RecordError{std::nullopt, "unnamed"}));
  ASSERT_EQ(partial->warnings.size(), 1u);
  EXPECT_EQ(partial->warnings[0].code, "registered_missing_gstin");
  // The scripted warning has no name member. That leaves the field unset and does not spoil the
  // reply.
  EXPECT_FALSE(partial->warnings[0].name);
  // Three records were pushed and two have errors, which leaves 1 in the first count and puts 2 in
  // the fourth.
  EXPECT_EQ(partial->counts, (ports::Counts{1, 0, 0, 2, 0}));

  auto failed = client_->dispatch_status(id, "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, DispatchStatus::Failed);
  EXPECT_EQ(failed->error_message, "ingest down");

  auto skipped = client_->dispatch_status(id, "skipped");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, DispatchStatus::Skipped);
  // A skipped dispatch has no ingest batch, in contrast to the completed one in the test before,
  // so callers must not rely on the id being there.
  EXPECT_FALSE(skipped->ingest_batch_id);

  const std::string path = "/api/tally/" + std::to_string(id) + "/records/partial";
  fake_->refuse({.method = "GET",
                 .path = path,
                 .status = 200,
                 .body = R"({"dispatch_id": 1, "batch_key": "partial", "resource_type": "client",
                             "status": "done"})"});
  // A status the client does not know fails the whole reply instead of falling back to some known
  // state. The message names the word so that the cause can be found in a report.
  auto unknown = client_->dispatch_status(id, "partial");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, IntegrationsError::Decode);
  EXPECT_THAT(unknown.error().message, HasSubstr("done"));
}

TEST_F(ClientTest, DispatchIdsStayOneEncodedPathSegment) {
  const auto id = bound_integration(12, "guid-1");
  // Holds the characters that would change the path if sent raw: a slash starts a new segment, a
  // question mark the query and a hash the fragment. The percent sign must become %25, or the
  // service would try to decode it as an escape.
  const std::string key = "2026/04 a?b#c%d e+f";
  ASSERT_TRUE(client_->push_records(id, batch(key)));
  fake_->clear_calls();
  auto d = client_->dispatch_status(id, key);
  ASSERT_TRUE(d) << d.error().debug();
  // The service decoded the segment back to the very key that was pushed, so nothing was lost on
  // the way there and back.
  EXPECT_EQ(d->batch_key, key);
  EXPECT_EQ(only_call().target,
            "/api/tally/" + std::to_string(id) + "/records/2026%2F04%20a%3Fb%23c%25d%20e%2Bf");

  // Dot segments are encoded too, so they cannot climb to another path.
  for (const std::string& dots : {std::string("."), std::string("..")}) {
    fake_->clear_calls();
    auto r = client_->dispatch_status(id, dots);
    ASSERT_FALSE(r);
    // No dispatch has such a key, so NotFound shows that the request reached the records route and
    // was looked up there.
    EXPECT_EQ(r.error().kind, IntegrationsError::NotFound);
    const auto target = only_call().target;
    EXPECT_EQ(target,
              "/api/tally/" + std::to_string(id) + "/records/" + (dots == "." ? "%2E" : "%2E%2E"));
  }

  ASSERT_TRUE(client_->delete_dispatch(id, key));
  // The return value of the delete proves little, because a 404 from a badly encoded path would
  // count as success too. Asking the fake shows that this key was really removed.
  EXPECT_FALSE(fake_->dispatch(id, key));
}

TEST_F(ClientTest, DeleteDispatchFreesTheKey) {
  const auto id = bound_integration(12, "guid-1");
  ASSERT_TRUE(client_->push_records(id, batch("k1")));
  fake_->clear_calls();
  ASSERT_TRUE(client_->delete_dispatch(id, "k1"));
  auto call = only_call();
  EXPECT_EQ(call.method, "DELETE");
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/records/k1");
  EXPECT_EQ(call.status, 204);
  EXPECT_EQ(fake_->dispatch_count(), 0u);

  EXPECT_TRUE(client_->delete_dispatch(id, "k1"));  // already gone: 404
  fake_->refuse({.method = "DELETE",
                 .path = "/api/tally/*/records/*",
                 .status = 500,
                 .body = "boom",
                 .content_type = "text/plain"});
  auto failed = client_->delete_dispatch(id, "k1");
  ASSERT_FALSE(failed);
  // Statuses without a kind of their own become Network, with the number put in front of the body
  // text: 500 and boom give HTTP 500: boom.
  EXPECT_EQ(failed.error(), (IntegrationsError{IntegrationsError::Network, "HTTP 500: boom"}));

  // Freed: the key makes a new dispatch.
  auto first = fake_->dispatch_count();
  ASSERT_TRUE(client_->push_records(id, batch("k1")));
  // The count goes from 0 to 1. Had the key still been held, the push would have returned the old
  // dispatch and left the count alone.
  EXPECT_EQ(fake_->dispatch_count(), first + 1);
}

TEST_F(ClientTest, CancelDispatchSendsNoBody) {
  const auto id = bound_integration(12, "guid-1");
  ASSERT_TRUE(client_->push_records(id, batch("k1")));
  fake_->clear_calls();
  // The dispatch was just queued and not yet queried, so it can still be cancelled.
  auto cancelled = client_->cancel_dispatch(id, "k1");
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(cancelled->status, DispatchStatus::Cancelled);
  auto call = only_call();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/records/k1/cancel");
  EXPECT_TRUE(call.body.empty());
  EXPECT_FALSE(call.has_header("Content-Type"));

  // Cancelled is a final state, so a second cancel is a Conflict. Unlike the deletes, cancelling
  // is not quietly repeatable.
  auto again = client_->cancel_dispatch(id, "k1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            (IntegrationsError{IntegrationsError::Conflict, "Dispatch already finished"}));
}

TEST_F(ClientTest, UpdateWatermarkWritesOnlyPresentWatermarks) {
  const auto id = bound_integration(12, "guid-1");
  // The unset master watermark is left out of the body, and the reply then shows it still unset.
  // Updating one side must not disturb the other.
  auto voucher = client_->update_watermark(id, "guid-1", std::nullopt, 55);
  ASSERT_TRUE(voucher) << voucher.error().debug();
  EXPECT_EQ(voucher->last_synced_alterid_voucher, 55);
  EXPECT_FALSE(voucher->last_synced_alterid_master);
  auto call = only_call();
  EXPECT_EQ(call.method, "PATCH");
  EXPECT_EQ(call.target, "/api/tally/" + std::to_string(id) + "/watermark");
  EXPECT_EQ(call.body, R"({"tally_company_guid":"guid-1","last_synced_alterid_voucher":55})");

  fake_->clear_calls();
  // A negative watermark is passed on as it is, neither clamped to zero nor taken for absent.
  auto both = client_->update_watermark(id, "guid-1", -4, 56);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->last_synced_alterid_master, -4);
  EXPECT_EQ(
      only_call().body,
      R"({"tally_company_guid":"guid-1","last_synced_alterid_master":-4,"last_synced_alterid_voucher":56})");

  fake_->clear_calls();
  // With nothing to update the request is still sent and holds just the guid; the client does not
  // cut it short.
  ASSERT_TRUE(client_->update_watermark(id, "guid-1", std::nullopt, std::nullopt));
  EXPECT_EQ(only_call().body, R"({"tally_company_guid":"guid-1"})");
}

// ---- shared steps -------------------------------------------------------------------------------

// Calls every operation once; returns each result's error, if any.
std::vector<std::optional<IntegrationsError>> call_every_operation(IntegrationsClient& c,
                                                                   std::int64_t id) {
  // The results stand in call order, so an index printed by a failing test leads back to the
  // operation. An empty entry means success.
  std::vector<std::optional<IntegrationsError>> out;
  // A generic lambda, because the operations return different value types and just their error
  // type is shared.
  auto note = [&](const auto& r) { out.push_back(r ? std::nullopt : std::optional(r.error())); };
  // Company 77 has no integration yet in the tests that use this. Company 12 already has one, so
  // creating a second there would end in Conflict.
  note(c.create_integration("n", 77));
  note(c.list_integrations(12));
  // Aims at an id that does not exist, which succeeds as already gone. Deleting the real id would
  // make the calls below fail.
  note(c.delete_integration(id + 5000));
  note(c.bind_tally(id, 12, {.tally_company_guid = "guid-1"}));
  note(c.tally_config(id));
  note(c.heartbeat(id, "0.8.1", "m"));
  // The order from here on matters: the push creates the dispatch kk, which is then queried,
  // cancelled and finally deleted. Deleting it sooner would turn the query and the cancel into
  // NotFound.
  ports::RecordsBatch b{.tally_company_guid = "guid-1", .batch_key = "kk"};
  note(c.push_records(id, b));
  note(c.dispatch_status(id, "kk"));
  note(c.cancel_dispatch(id, "kk"));
  note(c.delete_dispatch(id, "kk"));
  note(c.update_watermark(id, "guid-1", 1, 2));
  return out;
}

TEST_F(ClientTest, WithoutAUsableTokenNothingIsSentOrLogged) {
  const auto id = bound_integration(12, "guid-1");
  // The first entry is a marker, not a token: it has the vault entry removed. The others are
  // stored as they are, one made of blanks and one that is not valid UTF-8, and all three must
  // count as having no token.
  for (const std::string& token :
       {std::string("<missing>"), std::string(" \t\r\n"), std::string("\xff\xfe")}) {
    SCOPED_TRACE(token);
    if (token == "<missing>") {
      vault_->remove("auth.access_token");
    } else {
      vault_->set("auth.access_token", token);
    }
    test::LogCapture capture;
    // This includes the delete of a missing integration, which would succeed if it reached the
    // service. Its failure here shows that the token is checked before anything is sent.
    for (const auto& e : call_every_operation(*client_, id)) {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind, IntegrationsError::Unauthenticated);
    }
    EXPECT_TRUE(fake_->calls().empty());
    EXPECT_TRUE(capture.lines().empty());
  }
  // A good token is put back before the vault is broken, so the error that follows comes from the
  // failed read and not from a bad token.
  vault_->set("auth.access_token", kToken);
  vault_->set_broken(true);
  auto broken = client_->tally_config(id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, IntegrationsError::Unauthenticated);
  EXPECT_TRUE(fake_->calls().empty());
}

TEST_F(ClientTest, TokenIsSentExactlyAsStored) {
  const auto id = bound_integration(12, "guid-1");
  // Turns off the fake's own token check, since the odd token stored below differs from the one it
  // was started with.
  fake_->set_token(std::nullopt);
  // Blanks inside and in front stay (a server drops blanks at the end of any header value, so those
  // cannot be seen here).
  vault_->set("auth.access_token", " tok x");
  ASSERT_TRUE(client_->tally_config(id));
  // Two blanks follow Bearer: one belongs to the scheme and the other is the token's own first
  // character. Trimming the token would leave one.
  EXPECT_EQ(only_call().header("Authorization"), "Bearer  tok x");
}

TEST_F(ClientTest, TokenWithLineBreakIsRefusedBeforeSending) {
  const auto id = bound_integration(12, "guid-1");
  // Sent raw, the line break would end the Authorization header and make the rest a header of its
  // own. Such a token is present but cannot be sent, so the error is Network and not
  // Unauthenticated.
  const std::string token = "abc\r\nX-Injected: 1";
  vault_->set("auth.access_token", token);
  test::LogCapture capture;
  auto r = client_->tally_config(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IntegrationsError::Network);
  // The message may say what went wrong but must not quote the token, because errors can travel
  // further than the request does.
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("abc")));
  EXPECT_TRUE(fake_->calls().empty());
  // Not even the failure warning is written, as the request is given up before any attempt to send
  // it.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ClientTest, CompanyContextComesFromTheVault) {
  const auto id = bound_integration(12, "guid-1");
  struct Case {
    std::optional<std::string> bound;
    std::optional<std::string> active;
    std::optional<std::string> header;
  };
  // The bound company is tried first and the active one second. Surrounding blanks are dropped, so
  // the first row gives 42. Text such as abc is passed over in favour of 7, and +7 is sent as 7.
  // 9223372036854775808 is one more than a signed 64-bit integer holds, so -3 is used. With
  // neither usable, no header is sent.
  const std::vector<Case> cases{
      {" 42 \n", "7", "42"},     {"abc", "7", "7"},
      {std::nullopt, "+7", "7"}, {"9223372036854775808", "-3", "-3"},
      {"", " ", std::nullopt},   {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound.value_or("<none>") + " / " + c.active.value_or("<none>"));
    // Both entries are removed first, or a value from the previous row would stand in for one this
    // row leaves out.
    vault_->remove("tally.vq_company_id");
    vault_->remove("app.active_company_id");
    if (c.bound) vault_->set("tally.vq_company_id", *c.bound);
    if (c.active) vault_->set("app.active_company_id", *c.active);
    fake_->clear_calls();
    test::LogCapture capture;
    ASSERT_TRUE(client_->tally_config(id));
    EXPECT_EQ(only_call().header("X-Company-Id"), c.header);
    auto events = capture.with_message("integrations API request");
    ASSERT_EQ(events.size(), 1u);
    // A missing company is logged as a dash. The closing quote belongs to the search text, so 7
    // cannot match a longer number such as 77.
    EXPECT_EQ(events[0].dump().find("\"x_company_id\":\"" + c.header.value_or("-") + "\"") !=
                  std::string::npos,
              true)
        << events[0].dump();
  }
}

TEST_F(ClientTest, BaseWithTrailingSlashesJoinsWithoutDoubling) {
  const auto id = bound_integration(12, "guid-1");
  auto slashed = make_client(fake_->base_url() + "///");
  ASSERT_TRUE(slashed->tally_config(id));
  // All three slashes are dropped before the path is joined; one left over would show up as a
  // double slash at the start of the target.
  EXPECT_EQ(only_call().target, "/api/tally/" + std::to_string(id) + "/config");
}

TEST_F(ClientTest, UnusableBasesFailAsNetwork) {
  const auto id = bound_integration(12, "guid-1");
  struct Case {
    std::string base;
    bool logged;  // a refused scheme or host counts as a send failure
  };
  // The first two bases yield no address to send to, so they fail without a log line. The other
  // two can be parsed but are refused for plain http to a host that is not loopback, in either
  // spelling of the scheme, and that is logged as a failed send.
  const std::vector<Case> cases{
      {"", false},
      {"not a url", false},
      {"http://example.invalid", true},  // plain http only to loopback
      {"HTTP://example.invalid", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto client = make_client(c.base);
    // Building the client succeeds even for an unusable base. The error appears with the first
    // call, so callers cannot take a built client as proof of a good address.
    ASSERT_TRUE(client);
    test::LogCapture capture;
    auto r = client->tally_config(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IntegrationsError::Network);
    EXPECT_EQ(capture.with_message("integrations API request failed").size(), c.logged ? 1u : 0u);
    // with_message compares the whole message; otherwise the failure line counted just above would
    // be found here as well.
    EXPECT_TRUE(capture.with_message("integrations API request").empty());
  }
  EXPECT_TRUE(fake_->calls().empty());

  // An https base refuses plain http, even to loopback: the fake speaks no TLS.
  const auto https = "https://127.0.0.1:" + std::to_string(fake_->port());
  // The port is right but the TLS handshake gets no proper answer. The client must report that and
  // not fall back to plain http.
  auto tls = make_client(https)->tally_config(id);
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, IntegrationsError::Network);
}

TEST_F(ClientTest, StatusMappingOverHttp) {
  const auto id = bound_integration(12, "guid-1");
  const std::string path = "/api/tally/" + std::to_string(id) + "/config";
  using E = IntegrationsError;
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    E expected;
  };
  // The kinds for 401, 404 and 413 carry no text, so the details expired and gone are dropped. The
  // others take a detail from JSON or else the plain body, and 500, 503 and 302 also get the
  // status in front. The 302 is reported and not followed. In the last row each invalid byte turns
  // into one U+FFFD, written as EF BF BD.
  const std::vector<Case> cases{
      {401, R"({"detail": "expired"})", "application/json", E{E::Unauthenticated, ""}},
      {403, "plain refusal", "text/plain", E{E::Forbidden, "plain refusal"}},
      {404, R"({"detail": "gone"})", "application/json", E{E::NotFound, ""}},
      {409, R"({"detail": "bound elsewhere"})", "application/json",
       E{E::Conflict, "bound elsewhere"}},
      {413, "", "text/plain", E{E::PayloadTooLarge, ""}},
      {422, R"({"detail": [{"msg": "x"}]})", "application/json",
       E{E::Validation, R"([{"msg":"x"}])"}},
      {500, "T", "text/plain", E{E::Network, "HTTP 500: T"}},
      {503, R"({"detail": "D"})", "application/json", E{E::Network, "HTTP 503: D"}},
      {302, "", "text/plain", E{E::Network, "HTTP 302: "}},
      {409, "taken by \xff\xfe", "text/plain", E{E::Conflict, "taken by \xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    fake_->refuse({.method = "GET",
                   .path = path,
                   .status = c.status,
                   .body = c.body,
                   .content_type = c.content_type});
    auto r = client_->tally_config(id);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error(), c.expected) << c.status << ": " << r.error().debug();
  }
  // A success body is read as text too: a stray byte in a member's text becomes U+FFFD.
  fake_->refuse({.method = "GET",
                 .path = path,
                 .status = 200,
                 .body = "{\"integration_id\": 5, \"tally_company_name\": \"Acme \xa0\"}"});
  auto config = client_->tally_config(id);
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(config->tally_company_name, "Acme \xEF\xBF\xBD");
}

TEST_F(ClientTest, EveryResponseIsLoggedOnceAndNoFailureTwice) {
  const auto id = bound_integration(12, "guid-1");
  vault_->set("tally.vq_company_id", "12");
  {
    test::LogCapture capture;
    // The script serves the first call alone, so the second gets the real record. That yields one
    // line with status 500 and one with 200, in this order.
    fake_->refuse({.method = "GET", .path = "/api/tally/*/config", .status = 500, .body = "x"});
    ASSERT_FALSE(client_->tally_config(id));
    ASSERT_TRUE(client_->tally_config(id));
    auto info = capture.with_message("integrations API request");
    ASSERT_EQ(info.size(), 2u);
    for (const auto& e : info) {
      const auto text = e.dump();
      EXPECT_THAT(text, HasSubstr("vq_adapter_integrations::client"));
      EXPECT_THAT(text, HasSubstr("\"method\":\"GET\""));
      EXPECT_THAT(text, HasSubstr("\"path\":\"/api/tally/" + std::to_string(id) + "/config\""));
      EXPECT_THAT(text, HasSubstr("\"x_company_id\":\"12\""));
      EXPECT_THAT(text, HasSubstr("\"elapsed_ms\":"));
    }
    EXPECT_THAT(info[0].dump(), HasSubstr("\"status\":500"));
    EXPECT_THAT(info[1].dump(), HasSubstr("\"status\":200"));
    // An error status is still a response, so it belongs to the INFO line. The failure warning is
    // kept for requests that got no response.
    EXPECT_TRUE(capture.with_message("integrations API request failed").empty());
  }
  {
    // The listing's query is not part of the logged path.
    test::LogCapture capture;
    // The request target ends in ?skip=0&limit=100, while the logged path checked below stops
    // before the question mark.
    ASSERT_TRUE(client_->list_integrations(12));
    auto info = capture.with_message("integrations API request");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_THAT(info[0].dump(), HasSubstr("\"path\":\"/api/integrations\""));
  }
  {
    // No response head before the time limit: one WARN, no INFO.
    auto hasty = make_client(fake_->base_url(), std::chrono::milliseconds(200));
    // The answer is held back for 1500 ms, well beyond this client's limit of 200 ms, so the limit
    // runs out before any status is known.
    fake_->refuse({.method = "GET",
                   .path = "/api/tally/*/config",
                   .status = 200,
                   .body = "{}",
                   .delay_ms = 1500});
    test::LogCapture capture;
    auto r = hasty->tally_config(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IntegrationsError::Network);
    EXPECT_EQ(capture.with_message("integrations API request failed").size(), 1u);
    EXPECT_TRUE(capture.with_message("integrations API request").empty());
  }
  {
    // The head arrived, the body did not in time: the response is logged, the failure is not.
    auto hasty = make_client(fake_->base_url(), std::chrono::milliseconds(300));
    // The head goes out at once and the body stalls for 1200 ms. The limit of 300 ms therefore has
    // to cover reading the body too, not merely waiting for the status.
    fake_->refuse({.method = "GET",
                   .path = "/api/tally/*/config",
                   .status = 200,
                   .body = R"({"integration_id": 1, "padding": "xxxxxxxxxxxxxxxx"})",
                   .stall_body_ms = 1200});
    test::LogCapture capture;
    auto r = hasty->tally_config(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IntegrationsError::Network);
    EXPECT_EQ(capture.with_message("integrations API request").size(), 1u);
    EXPECT_TRUE(capture.with_message("integrations API request failed").empty());
  }
  {
    // A refused connection: one WARN, no INFO.
    const auto base = fake_->base_url();
    // Nothing listens on the copied address after this. The block has to stay last, because the
    // fake is gone for the rest of the test.
    fake_->stop();
    test::LogCapture capture;
    auto r = make_client(base)->tally_config(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IntegrationsError::Network);
    auto warn = capture.with_message("integrations API request failed");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_THAT(warn[0].dump(), HasSubstr("\"error\":"));
    EXPECT_TRUE(capture.with_message("integrations API request").empty());
  }
}

TEST_F(ClientTest, TheTokenNeverReachesTheLog) {
  const auto id = bound_integration(12, "guid-1");
  vault_->set("tally.vq_company_id", "12");
  test::LogCapture capture;
  auto results = call_every_operation(*client_, id);
  // With the scripted failures too: error answers and a transport failure.
  fake_->refuse({.method = "*", .path = "/api/tally/*/config", .status = 401, .body = kToken});
  (void)client_->tally_config(id);
  // With the fake stopped this call fails in transport, which puts the warning line into the
  // capture as well.
  fake_->stop();
  (void)client_->heartbeat(id, "0.8.1", "m");
  // Eleven operations and the scripted 401 give twelve responses with a line each, and the failed
  // heartbeat adds a warning. Without this lower bound an empty capture would pass the search for
  // secrets.
  EXPECT_GE(capture.lines().size(), 12u);
  // The body of the scripted 401 is the token itself, so a log line that quoted an error body
  // would be caught here too.
  test::expect_no_secret(capture.lines(), {kToken, std::string("Bearer ") + kToken});
  // The operations themselves went through (apart from deleting a missing integration, which
  // still succeeds, every one answered).
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Guards the test's meaning: had the operations failed early, their log lines would not have
    // covered the normal paths.
    EXPECT_FALSE(results[i]) << i << ": " << results[i]->debug();
  }
}

TEST_F(ClientTest, ConcurrentCallsShareTheClient) {
  const auto id = bound_integration(12, "guid-1");
  // With no processing looks, one query per key is enough, and the threads need no polling.
  fake_->set_dispatch_plan({.processing_looks = 0, .outcome = "completed"});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Keys run from t0-0 to t7-4 and are all different. A shared key would return an existing
        // dispatch and lower the final count.
        const auto key = "t" + std::to_string(t) + "-" + std::to_string(i);
        // Success is counted and not asserted, since an ASSERT here would leave just this thread's
        // function. A failed push skips the query and leaves the count short.
        if (client_->push_records(id, batch(key, {Json{{"guid", key}}})) &&
            client_->dispatch_status(id, key)) {
          ++ok;
        }
      }
    });
  }
  // The joins come before the counts are read, and they keep the locals captured by reference
  // alive until the threads are done.
  for (auto& th : threads) th.join();
  // Eight threads with five rounds each make 40. The count in the fake must agree, which shows
  // that no push was lost or merged with another.
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(fake_->dispatch_count(), 40u);
}

}  // namespace
}  // namespace vq::integrations
