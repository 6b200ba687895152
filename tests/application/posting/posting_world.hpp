#pragma once
// Posting as the page reaches it: the command table over the real cloud clients against the fake
// cloud, the real Tally client against the fake Tally gateway (whose strict parser records any
// request of a shape the client never sends), and the real vault in a temporary folder. Company 7
// is signed in and bound to the open Tally company "Acme Traders".

#include <fstream>
#include <sstream>

#include "adapters/tally/client.hpp"
#include "application/cloud_world.hpp"
#include "fake_tally/fake_tally.hpp"

namespace vq::app::testing {

inline constexpr const char* kGuid = "0b6c8d9e-1111-4222-8333-944455556666";
inline constexpr const char* kCompany = "Acme Traders";

using Failure = std::pair<std::string, std::string>;

inline Json acme_scenario() {
  return Json{{"product", "prime"},
              {"companies", Json::array({Json{{"name", kCompany}, {"guid", kGuid}},
                                         Json{{"name", "Beta & Sons"}, {"guid", "beta-guid"}}})}};
}

class PostingWorld : public CloudWorld {
 protected:
  PostingWorld() : tally_fake_(acme_scenario()) {
    tally::TallyClientConfig config;
    config.address.host = "127.0.0.1";
    config.address.port = tally_fake_.start(0);
    auto client = tally::new_tally_client(config);
    EXPECT_TRUE(client);
    tally_ = *client;
    const cloud::CloudConfig cloud_config{.base_url = cloud_.api_base(),
                                          .timeout = std::chrono::seconds(10)};
    auto auth = cloud::new_cloud_client(cloud_config);
    auto dashboard = cloud::new_cloud_client(cloud_config);
    auto uploads = cloud::new_uploads_client(cloud_config);
    table_.reset();
    state_ = std::make_shared<const AppState>(
        AppState::create(tally_, std::make_shared<stubs::IntegrationsStub>(),
                         std::make_shared<cloud::CloudAuthClient>(std::move(*auth)),
                         std::make_shared<cloud::CloudDashboardClient>(std::move(*dashboard)),
                         std::make_shared<cloud::CloudUploadsClient>(std::move(*uploads)), vault_,
                         std::make_shared<stubs::PushStoreStub>()));
    table_ = std::make_unique<CommandTable>(state_, pool_);
    store("auth.access_token", kToken);
    store("app.active_company_id", "7");
    store("tally.vq_company_id", "7");
    store("tally.company_guid", kGuid);
    store("tally.company_name", kCompany);
    store("tally.integration_id", "3");
    cloud_.route(
        "GET", "/api/v1/vendors/*",
        Reply::json(200, {{"data", {{"name", "Shree Steel"}, {"gst_number", "29AAACS1234F1Z5"}}}}));
    cloud_.route("GET", "/api/v1/clients/*",
                 Reply::json(200, {{"data", {{"client_name", "Zen Retail"}, {"gst_number", ""}}}}));
    cloud_.route("PATCH", "/api/v1/purchase_invoices/*/change_approval_status",
                 Reply::json(200, {{"data", {{"approval_status", "pending"}}}}));
    cloud_.route("PATCH", "/api/v1/sales_invoices/*/change_approval_status",
                 Reply::json(200, {{"data", {{"approval_status", "pending"}}}}));
  }

  ~PostingWorld() override {
    EXPECT_TRUE(tally_fake_.violations().empty())
        << ::testing::PrintToString(tally_fake_.violations());
    tally_fake_.stop();
  }

  // The cloud answers `invoice` for GET /api/v1/<collection>/<id>.
  void invoice(const std::string& collection, const std::string& id, const Json& invoice) {
    cloud_.route("GET", "/api/v1/" + collection + "/" + id, Reply::json(200, {{"data", invoice}}));
  }

  static Failure failure(const Answer& out) {
    if (out.resolved || !out.value.is_object()) return {"(answered) " + out.value.dump(), ""};
    return {out.value["code"].get<std::string>(), out.value.value("detail", std::string())};
  }

  // The vouchers of the open company, as the fake keeps them.
  std::vector<ports::TallyVoucher> vouchers() const {
    return tally_fake_.company(kCompany)->vouchers;
  }
  std::size_t imports() const {
    std::size_t n = 0;
    for (const auto& r : tally_fake_.requests()) {
      if (r.body.find("<REPORTNAME>Vouchers</REPORTNAME>") != std::string::npos &&
          r.body.find("ACTION=\"Delete\"") == std::string::npos)
        ++n;
    }
    return n;
  }

  vq::test::FakeTally tally_fake_;
  std::shared_ptr<ports::TallyGateway> tally_;
};

inline Json money_fixtures() {
  std::ifstream in(std::string(VQ_SOURCE_DIR) + "/tests/fixtures/money/vouchers.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

}  // namespace vq::app::testing
