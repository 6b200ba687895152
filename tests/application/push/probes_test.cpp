// The change probe against the fake Tally gateway and the fake integrations service, and the
// effective watermarks it compares with.
#include <gtest/gtest.h>

#include "application/push/memories.hpp"
#include "application/push/probes.hpp"
#include "application/push/push_world.hpp"
#include "application/push/watermarks.hpp"

namespace vq::app::push {
namespace {

using support::Json;
using test::kAcmeGuid;

Json scenario(std::int64_t master, std::int64_t voucher) {
  Json s = test::two_company_scenario();
  s["companies"][0]["alt_mst_id"] = master;
  s["companies"][0]["alt_vch_id"] = voucher;
  return s;
}

// Tally's side stays fixed here; the tests move the server's and the vault's watermarks around it.
class ChangeProbeTest : public ::testing::Test {
 protected:
  // Tally's highest AlterIDs are 300 (masters) and 900 (vouchers).
  test::PushWorld world_{scenario(300, 900)};

  // An absent watermark is left out of the config, not written as 0, to stand for a kind the
  // server has no record of. Each call adds a fresh integration and binds to it.
  std::int64_t bind_with_server(std::optional<std::int64_t> master,
                                std::optional<std::int64_t> voucher) {
    Json config{{"tally_company_guid", kAcmeGuid}};
    if (master) config["last_synced_alterid_master"] = *master;
    if (voucher) config["last_synced_alterid_voucher"] = *voucher;
    const std::int64_t id = world_.cloud->add_integration(12, "Books", "tally", config);
    world_.bind(id);
    return id;
  }
  bool changes() { return tally_has_changes(*world_.app_state()); }
};

TEST_F(ChangeProbeTest, EqualWatermarksMeanNoChanges) {
  bind_with_server(300, 900);
  EXPECT_FALSE(changes());
  world_.put(local_watermark_key(kAcmeGuid, "master"), "400");  // ahead of the server: not used
  EXPECT_FALSE(changes());
}

// The probe looks for inequality, not just for newer data: a server value of 350 against Tally's
// 300 is a change just as 250 is. In the third case the lower of 900 and "800" is 800, which
// differs from 900; in the last a missing server value counts as 0.
TEST_F(ChangeProbeTest, AnyDifferenceIsAChange) {
  struct Case {
    std::optional<std::int64_t> server_master, server_voucher;
    std::optional<std::string> local_voucher;
    const char* what;
  };
  const Case cases[] = {
      {250, 900, {}, "Tally has newer masters"},
      {350, 900, {}, "Tally below the server's master watermark (restored backup)"},
      {300, 900, "800", "the local voucher watermark lags"},
      {300, std::nullopt, {}, "the server never pushed vouchers"},
  };
  for (const auto& c : cases) {
    world_.cloud->clear_calls();
    (void)world_.real_vault->remove(local_watermark_key(kAcmeGuid, "voucher"));
    if (c.local_voucher) world_.put(local_watermark_key(kAcmeGuid, "voucher"), *c.local_voucher);
    bind_with_server(c.server_master, c.server_voucher);
    EXPECT_TRUE(changes()) << c.what;
  }
}

TEST_F(ChangeProbeTest, MissingSettingsOrFailuresMeanNoChanges) {
  const std::int64_t id = bind_with_server(0, 0);
  // Guards the checks below: with 0 and 0 against 300 and 900 the probe says yes, so a later no
  // comes from the missing setting or the failure.
  ASSERT_TRUE(changes());
  for (const char* key : {"tally.company_name", "tally.company_guid", "tally.integration_id"}) {
    world_.bind(id);
    (void)world_.real_vault->remove(key);
    EXPECT_FALSE(changes()) << key;
  }
  world_.bind(id + 1000);  // no such integration: 404
  EXPECT_FALSE(changes());
  // Back to the integration that exists, so that the stopped gateway is the one thing failing.
  world_.bind(id);
  world_.tally_fake->stop();  // Tally gone
  EXPECT_FALSE(changes());
}

}  // namespace
}  // namespace vq::app::push
