/*
 * Runs a fake gateway inside the test process from a JSON scenario and connects a real client to
 * it over loopback. A test calls start first, which fills fake_ and client_, then works through
 * client_ and asks count how often a request was sent. TearDown fails the test if the gateway
 * recorded violations, and only then stops it.
 */
#pragma once
// A fake Tally gateway on 127.0.0.1 and a client pointed at it.
#include <gtest/gtest.h>

#include <memory>

#include "adapters/tally/client.hpp"
#include "support/fake_tally/fake_tally.hpp"
#include "support/json.hpp"

namespace vq::tally::testing {

inline support::Json acme_scenario() {
  return support::Json::parse(R"({
    "product": "prime",
    "companies": [
      {"name": "Acme Traders", "guid": "0b6c8d9e-1111-4222-8333-944455556666",
       "books_from": "20240401",
       "profile": {"gstin": "27AAACA1234A1Z5", "state": "Maharashtra", "pincode": "411001",
                   "country": "India", "address": ["12 Main Road", "Pune"]},
       "alt_mst_id": 120, "alt_vch_id": 4581},
      {"name": "Beta & Sons", "guid": "beta-guid"}
    ]
  })");
}

class GatewayTest : public ::testing::Test {
 protected:
  void start(const support::Json& scenario, TallyClientConfig config = {}) {
    fake_ = std::make_unique<test::FakeTally>(scenario);
    // Port 0 lets the system choose a free port. The client gets the one returned, replacing
    // whatever address the caller's config held.
    const auto port = fake_->start(0);
    config.address.host = "127.0.0.1";
    config.address.port = port;
    auto c = new_tally_client(config);
    ASSERT_TRUE(c);
    client_ = *c;
  }
  void TearDown() override {
    // A test that did not call start has no gateway to check.
    if (fake_) {
      EXPECT_TRUE(fake_->violations().empty()) << ::testing::PrintToString(fake_->violations());
      fake_->stop();
    }
  }
  // Number of requests with this ID.
  int count(const std::string& id) const {
    int n = 0;
    for (auto& r : fake_->requests()) n += r.id == id;
    return n;
  }

  std::unique_ptr<test::FakeTally> fake_;
  std::shared_ptr<TallyClient> client_;
};

inline std::string debug(const ports::TallyError& e) { return e.debug(); }

}  // namespace vq::tally::testing
