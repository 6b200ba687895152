// The scripted fakes themselves: answers in the order they were scripted, calls recorded, an
// unscripted call failing the test with the port's error, and the ports' default bodies on request.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/fakes/auth_gateway.hpp"
#include "support/fakes/dashboard_gateway.hpp"
#include "support/fakes/integrations_gateway.hpp"
#include "support/fakes/push_store.hpp"
#include "support/fakes/tally_gateway.hpp"
#include "support/fakes/uploads_gateway.hpp"
#include "support/fakes/vault.hpp"

namespace vq::test {
namespace {

TEST(ScriptedFakes, OneOffAnswersComeFirstThenTheStandingAnswer) {
  FakeTallyGateway tally;
  // The standing answer is scripted first on purpose: the one-off answers added after it must
  // still be used before it. The four calls give Busy, then Beta and Acme, then Acme twice, as the
  // standing answer is not used up.
  tally.on.list_companies.returns(std::vector<std::string>{"Acme"});
  tally.on.list_companies.returns_once(std::unexpected(ports::TallyError{ports::TallyError::Busy}))
      .returns_once(std::vector<std::string>{"Beta", "Acme"});
  EXPECT_EQ(tally.list_companies().error().kind, ports::TallyError::Busy);
  EXPECT_EQ(*tally.list_companies(), (std::vector<std::string>{"Beta", "Acme"}));
  EXPECT_EQ(*tally.list_companies(), (std::vector<std::string>{"Acme"}));
  EXPECT_EQ(*tally.list_companies(), (std::vector<std::string>{"Acme"}));
  EXPECT_EQ(tally.on.list_companies.calls(), 4u);
}

TEST(ScriptedFakes, CallsAreRecordedWithTheirArguments) {
  FakeIntegrationsGateway integrations;
  // The answer is computed from the arguments of each call, so id 7 succeeds and id 8 gets
  // NotFound from the same script.
  integrations.on.heartbeat.answers(
      [](std::int64_t id, const std::string& version,
         const std::string&) -> FakeIntegrationsGateway::Result<ports::TallyConfig> {
        if (id != 7)
          return std::unexpected(ports::IntegrationsError{ports::IntegrationsError::NotFound});
        ports::TallyConfig config;
        config.integration_id = id;
        (void)version;
        return config;
      });
  EXPECT_TRUE(integrations.heartbeat(7, "0.8.1", "machine-a"));
  EXPECT_FALSE(integrations.heartbeat(8, "0.8.1", "machine-b"));
  const auto calls = integrations.on.heartbeat.arguments();
  // The call that was answered with an error is recorded as well, so both are expected here, in
  // call order.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1],
            std::make_tuple(std::int64_t{8}, std::string("0.8.1"), std::string("machine-b")));
  EXPECT_EQ(std::get<2>(integrations.on.heartbeat.last()), "machine-b");
}

TEST(ScriptedFakes, AnUnscriptedCallFailsTheTestAndAnswersThePortsError) {
  FakeAuthGateway auth;
  // Starts as a success, so the error found below can only have come from the call.
  std::expected<bool, ports::AuthError> answer = true;
  // The macro catches the failure that the fake reports and passes only if there is exactly one,
  // containing this text. Without it, the expected failure would fail this test.
  EXPECT_NONFATAL_FAILURE(answer = auth.authenticate_access_token("tok"),
                          "unscripted call to AuthGateway::authenticate_access_token");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ports::AuthError::Network);

  FakePushStore store;
  EXPECT_NONFATAL_FAILURE((void)store.mark_done(support::Uuid{}),
                          "unscripted call to PushStore::mark_done");
  FakeDashboardGateway dashboard;
  EXPECT_NONFATAL_FAILURE((void)dashboard.fetch_dashboard("t", 1, ports::DashboardSection{}),
                          "unscripted call to DashboardGateway::fetch_dashboard");
  // An operation that cannot fail answers its empty value.
  FakeTallyGateway tally;
  // Declared outside the macro so that the value answered can be looked at after the failure has
  // been caught.
  ports::TallyDiagnostics diagnostics;
  EXPECT_NONFATAL_FAILURE(diagnostics = tally.diagnostics(),
                          "unscripted call to TallyGateway::diagnostics");
  EXPECT_TRUE(diagnostics.steps.empty());
  // Used up one-off answers do not stand in for a standing answer.
  FakeUploadsGateway uploads;
  // Scripts a single success and no standing answer: deleting "5" uses it up, and deleting "6"
  // then counts as unscripted.
  uploads.on.delete_upload.returns_once({});
  EXPECT_TRUE(uploads.delete_upload("t", 1, "5"));
  EXPECT_NONFATAL_FAILURE((void)uploads.delete_upload("t", 1, "6"),
                          "unscripted call to UploadsGateway::delete_upload");
}

TEST(ScriptedFakes, APortsDefaultBodyRunsOnRequest) {
  FakeUploadsGateway uploads;
  // Runs the port's own bulk_destroy, which calls delete_upload on this same fake for the ids in
  // turn, so that method needs its own script.
  uploads.on.bulk_destroy.uses_port_default();
  uploads.on.delete_upload.returns_once({}).returns_once(
      std::unexpected(ports::UploadsError{ports::UploadsError::NotFound}));
  // Id 7 takes the scripted success and -3 takes NotFound, which becomes the result of the whole
  // call. Id 9 is never tried.
  const auto result = uploads.bulk_destroy("t", 3, {7, -3, 9});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ports::UploadsError::NotFound);
  // A call that runs the port's default body is still recorded.
  EXPECT_EQ(uploads.on.bulk_destroy.calls(), 1u);
  const auto deleted = uploads.on.delete_upload.arguments();
  ASSERT_EQ(deleted.size(), 2u);  // stopped at the first failure
  // The numeric ids reach delete_upload as decimal text, with the sign kept.
  EXPECT_EQ(std::get<2>(deleted[0]), "7");
  EXPECT_EQ(std::get<2>(deleted[1]), "-3");

  FakePushStore store;
  store.on.session_history.uses_port_default();
  // The port's default history is a success with no entries, not an error.
  const auto history = store.session_history("12", "guid", 50);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

TEST(FakeVaultTest, HoldsWhatIsStoredAndFailsWhereTold) {
  FakeVault vault;
  // Fills the vault without counting as a write, which is why app.db_key is missing from the
  // writes checked below.
  vault.put("app.db_key", "k");
  EXPECT_EQ(*vault.get("app.db_key"), "k");
  EXPECT_EQ(vault.get("auth.access_token").error().kind, ports::VaultError::NotFound);
  ASSERT_TRUE(vault.set("auth.access_token", "tok"));
  EXPECT_TRUE(*vault.contains("auth.access_token"));
  // The fault is tied to one operation and one key, so setting tally.company_name still works.
  vault.fail(FakeVault::Op::Set, {ports::VaultError::Backend, "disk full"}, "tally.company_guid");
  EXPECT_EQ(vault.set("tally.company_guid", "g").error().message, "disk full");
  EXPECT_TRUE(vault.set("tally.company_name", "Acme"));
  // A broken vault answers Backend even for a key it holds. Once mended, it works again.
  vault.set_broken(true);
  EXPECT_EQ(vault.get("app.db_key").error().kind, ports::VaultError::Backend);
  vault.set_broken(false);
  EXPECT_TRUE(vault.remove("auth.access_token"));
  // Only writes that succeeded are listed, in order: the failed set of tally.company_guid left
  // neither an entry here nor a stored value.
  EXPECT_EQ(vault.writes(),
            (std::vector<std::string>{"set auth.access_token", "set tally.company_name",
                                      "remove auth.access_token"}));
  EXPECT_EQ(vault.value("tally.company_name"), "Acme");
  EXPECT_EQ(vault.value("tally.company_guid"), std::nullopt);
}

}  // namespace
}  // namespace vq::test
