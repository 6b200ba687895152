/*
 * Ties clients to a running fake: config_for takes the base URL from it, and make_client builds a
 * client of the wanted type on a new core.
 */
#pragma once
// A fake cloud on loopback and clients configured against it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "adapters/cloud/cloud.hpp"
#include "support/fake_cloud/fake_cloud.hpp"

namespace vq::cloud::test {

using fake_cloud::FakeCloud;
using fake_cloud::Reply;
using support::Json;

inline CloudConfig config_for(const FakeCloud& fake,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return CloudConfig{.base_url = fake.api_base(), .timeout = timeout};
}

// Client must be constructible from the core that new_cloud_client yields, which is moved into it.
template <class Client>
std::shared_ptr<Client> make_client(const CloudConfig& config) {
  auto core = new_cloud_client(config);
  EXPECT_TRUE(core.has_value());
  return std::make_shared<Client>(std::move(*core));
}

inline constexpr const char* kToken = "tok-3f9a-SECRET";

}  // namespace vq::cloud::test
