// The dashboards client against the fake cloud.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/fixture.hpp"
#include "support/record.hpp"

namespace vq::cloud::test {
namespace {

using ports::AuthError;
using ports::DashboardSection;

// gtest builds a new fixture object for each test, so routes and recorded requests from one test
// do not leak into the counts of the next.
class DashboardClientTest : public ::testing::Test {
 protected:
  // Declared before the client because the client's initializer reads it, and because members are
  // destroyed in reverse order, so the client goes while the fake still exists.
  FakeCloud fake;
  std::shared_ptr<CloudDashboardClient> client =
      make_client<CloudDashboardClient>(config_for(fake));
};

TEST_F(DashboardClientTest, EverySectionRequestsItsPathWithBearerAndCompany) {
  fake.route("GET", "/api/v1/dashboards/*", Reply::json(200, {{"data", {{"tiles", 1}}}}));
  for (const auto& [section, name] : support::EnumNames<DashboardSection>::values) {
    // A negative company id shows that the header carries the signed number unchanged.
    auto r = client->fetch_dashboard(kToken, -42, section);
    ASSERT_TRUE(r.has_value()) << name;
    EXPECT_EQ(*r, Json::parse(R"({"tiles":1})"));
    const auto reqs = fake.requests_to(std::string("/api/v1/dashboards/") + name);
    ASSERT_EQ(reqs.size(), 1u) << name;
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_FALSE(reqs[0].had_query);
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(reqs[0].header("X-Company-Id"), "-42");
    EXPECT_EQ(reqs[0].body, "");
  }
  // The loop builds its expected paths from the name table, so this literal pins one spelling
  // independently of that table.
  EXPECT_EQ(fake.requests_to("/api/v1/dashboards/growth_performance_graphs").size(), 1u);
}

TEST_F(DashboardClientTest, AnswerShapesAndTheDataRule) {
  // An object with "data" yields that value, even when it is null; other valid JSON comes back
  // whole. Empty, blank or non-JSON bodies are Decode errors despite the 200.
  const std::pair<std::string, std::expected<Json, AuthError::Kind>> cases[] = {
      {R"({"data":[1,2],"message":"ok"})", Json::parse("[1,2]")},
      {R"([{"a":1}])", Json::parse(R"([{"a":1}])")},
      {R"({"kpis":{"a":1}})", Json::parse(R"({"kpis":{"a":1}})")},
      {R"({"data":null})", Json(nullptr)},
      {"", std::unexpected(AuthError::Decode)},
      {"  \n", std::unexpected(AuthError::Decode)},
      {"<html>", std::unexpected(AuthError::Decode)},
  };
  for (const auto& [body, expected] : cases) {
    fake.route("GET", "/api/v1/dashboards/taxation", Reply::text(200, body, "application/json"));
    auto r = client->fetch_dashboard(kToken, 1, DashboardSection::Taxation);
    ASSERT_EQ(r.has_value(), expected.has_value()) << body;
    if (r) {
      EXPECT_EQ(*r, *expected) << body;
    } else {
      EXPECT_EQ(r.error().kind, expected.error());
      // The message must give a position even when the body was empty.
      EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
  }
}

TEST_F(DashboardClientTest, ErrorStatuses) {
  // A "message" string in the body is passed on for 404 and 500, but dropped for 401. Without a
  // usable one, such as HTML or the number 3, a fixed text stands in.
  const std::tuple<Reply, AuthError> cases[] = {
      {Reply::json(401, {{"message", "x"}}), {AuthError::Unauthenticated, ""}},
      {Reply::json(404, {{"message", "No company"}}), {AuthError::Rejected, "No company"}},
      {Reply::text(404, "<html/>", "text/html"), {AuthError::Rejected, "Request was rejected."}},
      {Reply::json(422, {{"message", 3}}), {AuthError::Rejected, "Request was rejected."}},
      {Reply::json(500, {{"message", "db down"}}), {AuthError::Network, "db down"}},
      {Reply::text(504, "<html>gateway</html>", "text/html"),
       {AuthError::Network, "server returned status 504"}},
  };
  for (const auto& [reply, expected] : cases) {
    fake.route("GET", "/api/v1/dashboards/liquidity", reply);
    auto r = client->fetch_dashboard(kToken, 1, DashboardSection::Liquidity);
    ASSERT_FALSE(r.has_value()) << reply.status;
    EXPECT_EQ(r.error(), expected) << reply.status;
  }
}

TEST_F(DashboardClientTest, BodyCutOffIsNetwork) {
  Reply r = Reply::json(200, {{"data", std::string(500, 'x')}});
  // The reply stops long before the 500-character string ends, so the status is 200 but the
  // failure must count as Network, not Decode.
  r.drop_after_bytes = 20;
  fake.route("GET", "/api/v1/dashboards/growth_performance", r);
  auto res = client->fetch_dashboard(kToken, 1, DashboardSection::GrowthPerformance);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, AuthError::Network);
}

TEST_F(DashboardClientTest, ConcurrentSectionsShareOneClient) {
  fake.route("GET", "/api/v1/dashboards/*", Reply::json(200, {{"data", {{"ok", true}}}}));
  constexpr int kThreads = 5, kEach = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Threads start on different sections and wrap round: t = 4, i = 19 gives 23 % 12 = 11.
        // The cast needs the enum to cover 0 to 11.
        const auto section = static_cast<DashboardSection>((t + i) % 12);
        // An error result compares unequal to the Json, so a failed call shows up as a lower
        // count.
        if (client->fetch_dashboard(kToken, t, section) == Json::parse(R"({"ok":true})")) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  // 5 x 20 = 100 requests, so no call was retried or answered without reaching the fake.
  EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vq::cloud::test
