#pragma once
// The parts a user has for the Tally commands' tests (the real vault, the real encrypted store, the
// fake Tally gateway and the fake integrations service over loopback) and the calls the tests make
// through the command table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "application/auth/session.hpp"
#include "application/tally_link/world.hpp"

namespace vq::app {

inline const std::string kDbKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The user's parts with the real store, and the calls the tests make.
struct Rig {
  explicit Rig(const support::Json& tally_scenario = test::two_company_scenario())
      : world_(tally_scenario) {
    auto connection = sqlite::db::open(world_.dir.file("velquor.db"), kDbKey);
    EXPECT_TRUE(connection) << connection.error().display();
    if (connection) store_ = std::make_shared<sqlite::TallyPushRepository>(*connection);
  }

  test::CommandAnswer call(const std::string& name, support::Json args = support::Json::object()) {
    return test::call_command(pool_, state(), name, std::move(args));
  }
  SharedState state() {
    if (!state_) state_ = world_.state(store_);
    return state_;
  }
  test::CommandAnswer connect(std::int64_t company = 12, const std::string& name = "Books") {
    return call("tally_connect", {{"name", name}, {"companyId", company}});
  }
  void cache_companies(std::vector<std::int64_t> ids) {
    std::vector<ports::AuthCompany> companies;
    for (auto id : ids) companies.push_back({id, "Company " + std::to_string(id)});
    store_cached_companies(*world_.vault, companies);
  }
  // The calls the fake integrations service saw, as "METHOD path".
  std::vector<std::string> cloud_calls() {
    std::vector<std::string> out;
    for (auto& c : world_.cloud->calls()) out.push_back(c.method + " " + c.path);
    return out;
  }
  std::string config_path(std::int64_t id) {
    return "GET /api/tally/" + std::to_string(id) + "/config";
  }
  void expect_bound(std::int64_t integration, const std::string& guid = test::kAcmeGuid,
                    const std::string& name = "Acme Traders", std::int64_t company = 12) {
    EXPECT_EQ(world_.stored("tally.integration_id"), std::to_string(integration));
    EXPECT_EQ(world_.stored("tally.company_guid"), guid);
    EXPECT_EQ(world_.stored("tally.company_name"), name);
    EXPECT_EQ(world_.stored("tally.vq_company_id"), std::to_string(company));
  }

  test::World world_;
  std::shared_ptr<sqlite::TallyPushRepository> store_;
  SharedState state_;
  support::TaskPool pool_;
};

}  // namespace vq::app
