// The dashboard command: the section names, the token, the company in scope and the failures.

#include "application/auth/dashboard.hpp"

#include "application/cloud_world.hpp"

namespace vq::app::testing {
namespace {

// Follows the dashboard_section command from the page's call to the fake cloud and back. The
// section name is judged first, and a missing token or company also ends the call before a request
// is sent. A call that passes goes to a path ending in the section's name, with the bearer token
// and the company in its headers. The cloud's data becomes the answer, or its failure becomes a
// VQ-DASH code.
const char* const kSections[] = {"overview_cards",
                                 "overview_graphs",
                                 "overview_tables",
                                 "overview_receivables_payables",
                                 "overview_accounts",
                                 "profitability",
                                 "liquidity",
                                 "efficiency",
                                 "taxation",
                                 "growth_performance",
                                 "growth_performance_graphs",
                                 "risk_compliance"};

class Dashboard : public AuthWorld {
 protected:
  Answer section(const std::string& name) { return run("dashboard_section", {{"section", name}}); }
  // Writes the vault keys directly, so no sign-in request comes before the command. Passing
  // nullopt leaves the active company unset.
  void signed_in(std::optional<std::string> active = "7") {
    store("auth.access_token", kToken);
    if (active) store("app.active_company_id", *active);
  }
};

TEST_F(Dashboard, EverySectionIsFetchedFromItsOwnPath) {
  signed_in();
  // All routes are set before the first call, so a section fetched from a wrong path would bring
  // back another section's body and name.
  for (const char* name : kSections) {
    cloud_.route("GET", std::string("/api/v1/dashboards/") + name,
                 Reply::json(200, {{"data", {{"section", name}, {"rows", {1, 2}}}}}));
  }
  for (const char* name : kSections) {
    cloud_.clear_requests();
    const auto out = section(name);
    ASSERT_TRUE(out.resolved) << name << " " << out.value.dump();
    // Only the content of "data" reaches the page, without the wrapper around it.
    EXPECT_EQ(out.value, (Json{{"section", name}, {"rows", {1, 2}}}));
    const auto sent = cloud_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, std::string("/api/v1/dashboards/") + name);
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent[0].header("X-Company-Id"), "7");
  }
  EXPECT_EQ(dashboard_section_index("risk_compliance"), ports::DashboardSection::RiskCompliance);
}

TEST_F(Dashboard, OtherNamesAreRefusedBeforeAnythingElse) {
  // No token stored either: the name is judged first.
  for (const char* name : {"Overview_cards", " overview_cards", "overview_cards ", "overview",
                           "overview_cards/../x", "", "overview_cards?x=1"}) {
    // The name must match exactly, as it becomes part of the request path. Other capitals, outer
    // blanks, a mere prefix and additions such as "/../x" or "?x=1" are all refused.
    const auto out = section(name);
    ASSERT_FALSE(out.resolved);
    EXPECT_EQ(out.value["code"], "VQ-DASH-SECTION");
    EXPECT_EQ(out.value["type"], "invalid_input");
    EXPECT_EQ(out.value["detail"], std::string("Unknown dashboard section '") + name + "'.");
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Dashboard, MissingOrEmptyTokenIsUnauthenticated) {
  // With a company in place, only the token can be the reason for the refusal.
  store("app.active_company_id", "7");
  // The order matters: the first pass runs with the key absent, the second with an empty value
  // stored. Both must give the same code.
  for (bool empty : {false, true}) {
    if (empty) store("auth.access_token", "");
    const auto out = section("taxation");
    EXPECT_EQ(out.value["code"], "VQ-DASH-NO-TOKEN");
    EXPECT_EQ(out.value["type"], "unauthenticated");
    EXPECT_FALSE(out.value.contains("detail"));
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Dashboard, CompanyInScopeIsTheFirstKeyHoldingAnInteger) {
  signed_in(std::nullopt);
  cloud_.route("GET", "/api/v1/dashboards/liquidity", Reply::json(200, Json::object()));
  for (const auto& k : company_cases()) {
    // Keys are removed before each case, so no value leaks into the next one. With "42a", "17" and
    // "3" the header must be 17: text that is not wholly an integer is passed over, not cut down
    // to 42. A number beyond 64 bits is passed over too, while 0 and negative numbers count.
    place_company_settings(k);
    cloud_.clear_requests();
    const auto out = section("liquidity");
    const auto sent = cloud_.requests();
    if (k.sent) {
      ASSERT_TRUE(out.resolved) << out.value.dump();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].header("X-Company-Id"), *k.sent);
    } else {
      // Without a company the call must stop here rather than go out with no header.
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(out.value["code"], "VQ-DASH-NO-COMPANY");
      EXPECT_EQ(out.value["type"], "invalid_input");
      EXPECT_EQ(out.value["detail"],
                "No company selected. Connect a Tally company or sign in again.");
    }
  }
}

TEST_F(Dashboard, AnswersOfAnyShapeComeBackUnchanged) {
  signed_in();
  // These bodies have no "data" wrapper and must come back whole. Even null is a successful
  // answer.
  const Json answers[] = {nullptr, Json::array({1, "two"}), 42, "text", true};
  for (const Json& answer : answers) {
    cloud_.route("GET", "/api/v1/dashboards/efficiency", Reply::json(200, answer));
    const auto out = section("efficiency");
    ASSERT_TRUE(out.resolved);
    EXPECT_EQ(out.value, answer);
  }
}

TEST_F(Dashboard, CloudFailuresAreMapped) {
  signed_in();
  // An absent detail means the page must not get that member at all; a null logged means neither
  // of the two mapping events may appear.
  struct Case {
    Reply reply;
    const char* code;
    const char* type;
    std::optional<std::string> detail;
    const char* logged;
    const char* level;
  } cases[] = {
      {Reply::json(401, Json::object()), "VQ-DASH-401", "unauthenticated", std::nullopt, nullptr,
       nullptr},
      {Reply::json(404, {{"message", "No dashboard for company"}}), "VQ-DASH-REJECTED",
       "invalid_input", "No dashboard for company", nullptr, nullptr},
      {Reply::json(502, {{"message", "upstream"}}), "VQ-DASH-NET-001", "cloud_unavailable",
       std::nullopt, "dashboard network error", "WARN"},
      {Reply::text(200, "{\"data\": tru", "application/json"), "VQ-DASH-DECODE", "internal",
       std::nullopt, "dashboard decode error", "ERROR"},
  };
  // The cloud's message reaches the page only for the 404. The 502 says "upstream", but the page
  // gets no detail and the log gets a warning. The cut-off JSON arrives with status 200 and still
  // fails, as an error of level ERROR.
  for (const auto& k : cases) {
    logs_.clear();
    cloud_.route("GET", "/api/v1/dashboards/taxation", k.reply);
    const auto out = section("taxation");
    ASSERT_FALSE(out.resolved);
    EXPECT_EQ(out.value["code"], k.code);
    EXPECT_EQ(out.value["type"], k.type);
    EXPECT_EQ(out.value.contains("detail"), k.detail.has_value());
    if (k.detail) {
      EXPECT_EQ(out.value["detail"], *k.detail);
    }
    // Both messages are looked up in every case, so an event of the wrong kind fails the test as
    // well.
    for (const char* message : {"dashboard network error", "dashboard decode error"}) {
      const auto events = logs_.with_message(message);
      const bool expected = k.logged && std::string(k.logged) == message;
      ASSERT_EQ(events.size(), expected ? 1u : 0u) << k.code << " " << message;
      if (expected) {
        EXPECT_EQ(events[0]["level"], k.level);
        EXPECT_EQ(events[0]["target"], "vq_application::commands::dashboard");
        // The event has to be logged while the command's span is open, since the span is what
        // tells which section failed.
        EXPECT_EQ(events[0]["span"].dump(), R"({"section":"taxation","name":"dashboard_section"})");
      }
    }
  }
}

}  // namespace
}  // namespace vq::app::testing
