// The fake integrations service itself: scenario files, refusals, authentication and validation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "fake_integrations/fake_integrations.hpp"
#include "support/http_client.hpp"

namespace vq::fake {
namespace {

using support::Json;
using support::http::HttpClient;
using support::http::HttpRequest;

// Runs one fake service and one HTTP client per test. A test must call start before anything else,
// since both pointers are null until then.
class FakeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from this helper only, so the test body carries on after the
  // failure is recorded.
  void start(Scenario scenario) {
    fake_ = std::make_unique<FakeIntegrations>(std::move(scenario));
    ASSERT_TRUE(fake_->start());
    // https_only is turned off so that the client accepts a plain http base URL, and the timeout
    // keeps a stuck request from hanging the run.
    auto c = HttpClient::create({.timeout = std::chrono::seconds(5), .https_only = false});
    ASSERT_TRUE(c);
    http_ = *c;
  }

  // Sends one request to the running fake. An empty token leaves the bearer header out altogether,
  // which differs from sending a wrong token, and the default "t" is the token the authentication
  // test configures.
  support::http::HttpResponse send(std::string method, const std::string& path,
                                   std::optional<Json> body = std::nullopt,
                                   std::string token = "t") {
    HttpRequest req{.method = std::move(method), .url = fake_->base_url() + path};
    if (!token.empty()) req.bearer(token);
    if (body) {
      EXPECT_TRUE(req.json_body(*body));
    }
    auto res = http_->send(req);
    EXPECT_TRUE(res) << (res ? "" : res.error().message);
    // A transport failure is recorded above and then turned into an empty response, so callers can
    // read status and body without checking for an error first.
    return res ? *res : support::http::HttpResponse{};
  }

  std::unique_ptr<FakeIntegrations> fake_;
  std::shared_ptr<HttpClient> http_;
};

TEST(FakeScenario, FileWithIntegrationsPlansAndRefusals) {
  test::TempDir dir;
  const auto path = dir.write("scenario.json", R"({
    "token": "t", "next_dispatch_id": 70,
    "integrations": [{"id": 5, "company_id": 12, "config": {"tally_company_guid": "g"}}],
    "dispatch": {"processing_looks": 0, "outcome": "failed", "error_message": "down"},
    "dispatch_by_resource_type": {"client": {"outcome": "skipped"}},
    "refusals": [{"method": "GET", "path": "/api/tally/*/config", "status": 503, "times": 2}]
  })");
  auto scenario = scenario_from_file(path.string());
  ASSERT_TRUE(scenario) << scenario.error();
  EXPECT_EQ(scenario->token, "t");
  EXPECT_EQ(scenario->next_dispatch_id, 70);
  // ASSERT and not EXPECT for the sizes, as the refusals vector is indexed further down and an
  // empty one would be read out of bounds.
  ASSERT_EQ(scenario->integrations.size(), 1u);
  EXPECT_EQ(scenario->dispatch.outcome, "failed");
  EXPECT_EQ(scenario->dispatch_by_resource_type.at("client").outcome, "skipped");
  ASSERT_EQ(scenario->refusals.size(), 1u);
  EXPECT_EQ(scenario->refusals[0].times, 2);

  // The scenario is moved from here, so checks on its fields have to come before this line. The
  // fake is not started: its state can be read and changed directly without the HTTP side.
  FakeIntegrations fake(std::move(*scenario));
  auto config = fake.tally_config(5);
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["tally_company_guid"], "g");
  // The file gives no sync_enabled for this integration, so false is what the fake fills in.
  EXPECT_EQ((*config)["sync_enabled"], false);
  EXPECT_EQ(fake.add_integration(13, "next"), 100);  // new ids start at next_integration_id
}

TEST(FakeScenario, RefusesWhatItDoesNotKnow) {
  // In order: a misspelt member, an outcome outside the accepted set, a refusal with only a
  // status, an integration with only an id, and a top level that is not an object. A typo in a
  // scenario therefore fails loudly and does not leave a default in place.
  for (const char* bad :
       {R"({"tokn": "t"})", R"({"dispatch": {"outcome": "done"}})",
        R"({"refusals": [{"status": 500}]})", R"({"integrations": [{"id": 1}]})", R"([])"}) {
    auto j = support::parse_json_strict(bad);
    // Each text is valid JSON, which shows that the refusal below comes from the scenario rules
    // and not from the parser.
    ASSERT_TRUE(j);
    EXPECT_FALSE(scenario_from_json(*j)) << bad;
  }
  EXPECT_FALSE(scenario_from_file("/nonexistent/scenario.json"));
}

TEST_F(FakeTest, RefusalsCountDownThenTheServiceAnswers) {
  Scenario s;
  // The star stands for the integration id in the path. With times at 2, the first two matching
  // requests get 503 and the third reaches the normal handler.
  s.refusals.push_back({.method = "GET",
                        .path = "/api/tally/*/config",
                        .status = 503,
                        .body = "down",
                        .content_type = "text/plain",
                        .times = 2});
  start(std::move(s));
  const auto id = fake_->add_integration(12, "one");
  const auto path = "/api/tally/" + std::to_string(id) + "/config";
  EXPECT_EQ(send("GET", path).status, 503);
  EXPECT_EQ(send("GET", path).status, 503);
  auto ok = send("GET", path);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(support::parse_json_strict(ok.body)->at("integration_id"), id);
  // Refused requests are logged too: two refusals and one answer make three calls.
  EXPECT_EQ(fake_->calls().size(), 3u);
}

TEST_F(FakeTest, AuthenticationAndValidation) {
  Scenario s;
  s.token = "t";
  start(std::move(s));
  const auto id = fake_->add_integration(12, "one");
  // A missing token and a wrong one give the same status, and the same request passes with the
  // right token.
  EXPECT_EQ(send("GET", "/api/integrations", std::nullopt, "").status, 401);
  EXPECT_EQ(send("GET", "/api/integrations", std::nullopt, "other").status, 401);
  EXPECT_EQ(send("GET", "/api/integrations").status, 200);

  const auto records = "/api/tally/" + std::to_string(id) + "/records";
  // Only the company guid is sent, and the 422 body has to name a missing member so that a failing
  // client test shows what was left out.
  auto missing = send("POST", records, Json{{"tally_company_guid", "g"}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_THAT(missing.body, ::testing::HasSubstr("batch_key"));
  auto unknown_type = send("POST", records,
                           Json{{"tally_company_guid", "g"},
                                {"resource_type", "ledger"},
                                {"batch_key", "k"},
                                {"records", Json::array()}});
  EXPECT_EQ(unknown_type.status, 422);
  // A known path with the wrong method gives 405, while an id that is not a number or an unknown
  // path gives 404.
  EXPECT_EQ(send("PUT", records, Json::object()).status, 405);
  EXPECT_EQ(send("GET", "/api/tally/abc/config").status, 404);
  EXPECT_EQ(send("GET", "/api/elsewhere").status, 404);
  // The watermark must be an integer, so 1.5 is refused even though it is a JSON number.
  EXPECT_EQ(send("PATCH", "/api/tally/" + std::to_string(id) + "/watermark",
                 Json{{"tally_company_guid", "g"}, {"last_synced_alterid_master", 1.5}})
                .status,
            422);
}

TEST_F(FakeTest, ResentRecordsCountAsUpdated) {
  Scenario s;
  // With no processing looks, the first GET of a dispatch already shows the final status, so the
  // test needs no polling loop.
  s.dispatch = {.processing_looks = 0, .outcome = "completed"};
  start(std::move(s));
  const auto id = fake_->add_integration(12, "one");
  const auto records = "/api/tally/" + std::to_string(id) + "/records";
  auto body = [](const char* key, Json list) {
    return Json{{"tally_company_guid", "g"},
                {"resource_type", "client"},
                {"batch_key", key},
                {"records", std::move(list)}};
  };
  EXPECT_EQ(send("POST", records, body("k1", Json::array({Json{{"guid", "a"}}}))).status, 202);
  EXPECT_EQ(send("GET", records + "/k1").status, 200);
  EXPECT_EQ(
      send("POST", records, body("k2", Json::array({Json{{"guid", "a"}}, Json{{"guid", "b"}}})))
          .status,
      202);
  auto second = support::parse_json_strict(send("GET", records + "/k2").body);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["status"], "completed");
  // Batch k1 stored guid a. Batch k2 sends a and b, so a counts as updated and b as created,
  // although the two batches have different keys.
  EXPECT_EQ((*second)["counts"]["created"], 1);
  EXPECT_EQ((*second)["counts"]["updated"], 1);
}

}  // namespace
}  // namespace vq::fake
