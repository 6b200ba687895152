// Tally's connection status, the diagnostics report and the open-company profile, through the
// command table against the fake Tally gateway.
#include <gtest/gtest.h>

#include "application/tally_link/world.hpp"
#include "common/log_capture.hpp"

namespace vq::app {
namespace {

using support::Json;

// Goes into the expected JSON of the closed case, which is compared as text, so it must match the
// program's message byte for byte. The quotes inside it are single ones and need no escaping in
// JSON.
const std::string kNotReachable =
    "Tally is not reachable on 127.0.0.1:9000. Open Tally Prime and enable 'Send/Receive over "
    "HTTP/XML' on port 9000.";

// Each test builds its own World and changes the fake Tally in it before or between calls. Every
// call goes through the command table, so the tests see what a user of the command would get,
// including whether it resolved or failed.
class ConnectionTest : public ::testing::Test {
 protected:
  // The world comes in by reference, so a change made to its fake Tally between two calls is what
  // the second call meets.
  test::CommandAnswer call(test::World& w, const std::string& name) {
    return test::call_command(pool_, w.state(), name);
  }
  support::TaskPool pool_;
};

// Answers are compared as dumped text, so the order of the keys and the fields that are null are
// checked along with the values.
TEST_F(ConnectionTest, StatusForEachStateOfTally) {
  struct Case {
    const char* label;
    std::function<void(test::World&)> arrange;
    std::string expected;
  } cases[] = {
      {"one company open", [](test::World&) {},
       R"({"connected":true,"installed":true,"running":true,"odbc_enabled":true,)"
       R"("port_reachable":true,"product":"prime","version":"TallyPrime Server is Running",)"
       R"("company":"Acme Traders","companies":["Acme Traders"],"message":null})"},
      {"no company loaded", [](test::World& w) { w.tally_fake->set_open_company(std::nullopt); },
       R"({"connected":true,"installed":true,"running":true,"odbc_enabled":true,)"
       R"("port_reachable":true,"product":"prime","version":"TallyPrime Server is Running",)"
       R"("company":null,"companies":[],"message":"Connected to Tally, but no company is open. )"
       R"(Open a company in Tally to continue."})"},
      {"a banner naming neither product",
       [](test::World& w) { w.tally_fake->set_banner("Gateway ready"); },
       R"({"connected":true,"installed":true,"running":true,"odbc_enabled":true,)"
       R"("port_reachable":true,"product":"unknown","version":"Gateway ready",)"
       R"("company":"Acme Traders","companies":["Acme Traders"],"message":null})"},
      {"Tally closed", [](test::World& w) { w.tally_fake->refuse_connections(); },
       R"({"connected":false,"installed":false,"running":false,"odbc_enabled":false,)"
       R"("port_reachable":false,"product":"unknown","version":null,"company":null,)"
       R"("companies":[],"message":")" +
           kNotReachable + R"("})"},
  };
  // A new world for each case keeps a changed banner or refused connections from reaching the next
  // one.
  for (const auto& c : cases) {
    test::World w;
    c.arrange(w);
    const auto answer = call(w, "tally_connection");
    // A closed Tally must resolve too: being unreachable is a status to report with connected
    // false, not a failure of the command.
    ASSERT_TRUE(answer.resolved) << c.label << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), c.expected) << c.label;
  }
}

TEST_F(ConnectionTest, EveryCallProbesAfreshAndNothingIsStored) {
  test::World w;
  w.bind(5);
  auto first = call(w, "tally_connection");
  EXPECT_TRUE(first.value["connected"]);
  // The world stays the same and only the fake changes, so an answer kept from the first call
  // would still say connected and fail here.
  w.tally_fake->refuse_connections();
  auto second = call(w, "tally_connection");
  EXPECT_FALSE(second.value["connected"]);
  w.tally_fake->resume();
  EXPECT_TRUE(call(w, "tally_connection").value["connected"]);
  auto diag = call(w, "tally_diagnostics");
  EXPECT_TRUE(diag.resolved);
  // Covers all four calls above, diagnostics included. The binding made at the start must not
  // count as a write either, or this list would not be empty.
  EXPECT_TRUE(w.vault->writes().empty());
}

TEST_F(ConnectionTest, DiagnosticsNeverFail) {
  test::World w;
  auto open = call(w, "tally_diagnostics");
  ASSERT_TRUE(open.resolved);
  EXPECT_EQ(open.value["product"], "prime");
  // The size is asserted first because the next check indexes into the steps.
  ASSERT_EQ(open.value["steps"].size(), 6u);
  EXPECT_EQ(open.value["steps"][0]["name"], "HTTP GET banner (product)");
  for (const auto& step : open.value["steps"]) {
    EXPECT_EQ(step.size(), 3u);  // name, ok, detail
  }

  w.tally_fake->refuse_connections();
  auto closed = call(w, "tally_diagnostics");
  ASSERT_TRUE(closed.resolved) << closed.value.dump();
  EXPECT_EQ(closed.value["product"], "unknown");
  EXPECT_EQ(closed.value["banner"], nullptr);
  // Still six steps with Tally closed: a failed first step is marked not ok and the report goes on
  // to list the rest.
  ASSERT_EQ(closed.value["steps"].size(), 6u);
  EXPECT_FALSE(closed.value["steps"][0]["ok"]);
}

TEST_F(ConnectionTest, OpenCompanyProfile) {
  support::Json scenario = test::two_company_scenario();
  // The profile has no city on purpose. The answer must then carry the key with null instead of
  // dropping it.
  scenario["companies"][0]["profile"] = {{"gstin", "27AAACA1234A1Z5"},
                                         {"state", "Maharashtra"},
                                         {"pincode", "411001"},
                                         {"country", "India"},
                                         {"address", {"12 Main Road", "Pune"}}};
  test::World w(scenario);
  auto open = call(w, "tally_open_company_profile");
  ASSERT_TRUE(open.resolved);
  EXPECT_EQ(open.value["name"], "Acme Traders");
  EXPECT_EQ(open.value["guid"], test::kAcmeGuid);
  EXPECT_EQ(open.value["gstin"], "27AAACA1234A1Z5");
  EXPECT_EQ(open.value["city"], nullptr);
  // Collects the keys as the answer holds them, so the comparison below checks their order as well
  // as that none is missing or extra.
  std::vector<std::string> keys;
  for (auto it = open.value.begin(); it != open.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "guid", "gstin", "address", "city", "state",
                                            "pincode", "country"}));

  {
    // Captures down to trace level, so the message would be found even if it were logged quietly.
    // The block ends this capture before the next one starts.
    test::LogCapture capture("vq_application=trace");
    w.tally_fake->set_open_company(std::nullopt);
    auto none = call(w, "tally_open_company_profile");
    ASSERT_TRUE(none.resolved);
    EXPECT_EQ(none.value, nullptr);
    // No open company gives null just as a closed Tally does, but it is a normal state and must
    // not be logged as a failed read.
    EXPECT_TRUE(capture.with_message("could not read Tally company profile for prefill").empty());
  }
  test::LogCapture capture;
  w.tally_fake->refuse_connections();
  // Called twice to show that each failed call logs its own warning: two calls, two entries.
  for (int i = 0; i < 2; ++i) {
    auto closed = call(w, "tally_open_company_profile");
    ASSERT_TRUE(closed.resolved);
    EXPECT_EQ(closed.value, nullptr);
  }
  const auto warned = capture.with_message("could not read Tally company profile for prefill");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["fields"]["error"], "Tally not reachable on 127.0.0.1:9000");
}

}  // namespace
}  // namespace vq::app
