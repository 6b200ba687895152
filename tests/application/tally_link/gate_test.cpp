// The binding gate over the real vault and the real Tally client, and the three binding commands
// through the command table.
#include <gtest/gtest.h>

#include "application/tally_link/tally_link.hpp"
#include "application/tally_link/world.hpp"
#include "common/log_capture.hpp"

namespace vq::app {
namespace {

using ports::TallyError;
using support::Json;
using test::kAcmeGuid;

// One situation for tally_check_gate. arrange runs on a fresh World before the gate is asked, and
// the remaining members say what has to come back.
struct GateCase {
  const char* label;
  std::function<void(test::World&)> arrange;
  const char* code;  // nullptr: passes
  // Read only when code is set, so passing rows leave it null.
  const char* kind;
  // nullopt leaves the detail unchecked rather than demanding that there is none; absence is
  // required separately for the tally_unreachable kind.
  std::optional<std::string> detail;
};

// The rows follow the gate's decisions: a readable, non-empty GUID must be stored, Tally must
// answer, a company must be open, and its GUID must equal the stored one exactly. The first
// condition that fails picks the code, so an unbound world with Tally closed gives VQ-GATE-UNBOUND
// and not VQ-TALLY-NET-001.
TEST(GateTest, OutcomesAndTheirCodes) {
  const GateCase cases[] = {
      {"matched", [](test::World& w) { w.bind(5); }, nullptr, nullptr, std::nullopt},
      {"nothing bound, Tally closed", [](test::World& w) { w.tally_fake->refuse_connections(); },
       "VQ-GATE-UNBOUND", "invalid_input", "No Tally company is connected yet."},
      {"an empty GUID stored",
       [](test::World& w) {
         w.bind(5);
         // Overwrites only the GUID that bind stored; an empty GUID counts as no binding even
         // though the rest of the binding is still there.
         w.put("tally.company_guid", "");
       },
       "VQ-GATE-UNBOUND", "invalid_input", "No Tally company is connected yet."},
      {"the GUID unreadable",
       [](test::World& w) {
         w.bind(5);
         // The GUID is still stored but reading it is denied. The gate answers as if nothing were
         // bound and does not report a vault error.
         w.vault->fail_get("tally.company_guid", {ports::VaultError::Denied, ""});
       },
       "VQ-GATE-UNBOUND", "invalid_input", "No Tally company is connected yet."},
      {"Tally closed",
       [](test::World& w) {
         w.bind(5);
         w.tally_fake->refuse_connections();
       },
       "VQ-TALLY-NET-001", "tally_unreachable", std::nullopt},
      {"Tally busy",
       [](test::World& w) {
         w.bind(5);
         // The failure is injected into the client's current-company call, so the fake server need
         // not imitate a busy Tally.
         w.tally->fail_current_company(TallyError{TallyError::Busy, ""});
       },
       "VQ-TALLY-BUSY", "tally_protocol", "Tally is busy \u2014 try again shortly."},
      {"Tally answers garbage",
       [](test::World& w) {
         w.bind(5);
         w.tally->fail_current_company(TallyError{TallyError::Xml, "bad token"});
       },
       "VQ-TALLY-PROTO", "tally_protocol", "XML parse error: bad token"},
      {"no company open",
       [](test::World& w) {
         w.bind(5);
         w.tally_fake->set_open_company(std::nullopt);
       },
       "VQ-GATE-NO-COMPANY", "invalid_input", "No company is open in Tally."},
      {"another company open",
       [](test::World& w) {
         w.bind(5);
         // The ampersand has to reach the detail as a plain character, not in the escaped form
         // that XML needs.
         w.tally_fake->set_open_company("Beta & Sons");
       },
       "VQ-GATE-MISMATCH", "invalid_input",
       "Tally has a different company open ('Beta & Sons') than the one connected. Open the "
       "connected company to sync."},
      {"GUID differing only in letter case",
       [](test::World& w) {
         // The stored GUID differs from the open company's in letter case alone, and that is
         // enough for a mismatch because nothing is normalised before comparing. The message then
         // names the same company the user connected. A trailing space in the stored GUID has the
         // same effect in the row after this one.
         std::string upper = kAcmeGuid;
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
         w.bind(5, upper);
       },
       "VQ-GATE-MISMATCH", "invalid_input",
       "Tally has a different company open ('Acme Traders') than the one connected. Open the "
       "connected company to sync."},
      {"GUID with a trailing space stored",
       [](test::World& w) { w.bind(5, std::string(kAcmeGuid) + " "); }, "VQ-GATE-MISMATCH",
       "invalid_input", std::nullopt},
      {"a GUID without an integration id still passes",
       [](test::World& w) { w.put("tally.company_guid", kAcmeGuid); }, nullptr, nullptr,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new World for each row keeps injected failures and stored settings from reaching the next
    // one.
    test::World w;
    c.arrange(w);
    // Cleared after arranging, so the request list checked below belongs to the gate alone.
    w.tally_fake->clear_requests();
    const auto got = tally_check_gate(*w.state());
    if (!c.code) {
      EXPECT_TRUE(got.has_value()) << c.label << " " << got.error().debug();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.label;
    const Json e = serialize_app_error(got.error());
    EXPECT_EQ(e["code"], c.code) << c.label;
    EXPECT_EQ(e["type"], c.kind) << c.label;
    if (c.detail) {
      EXPECT_EQ(e["detail"], *c.detail) << c.label;
    }
    if (std::string(c.kind) == "tally_unreachable") {
      EXPECT_FALSE(e.contains("detail"));
    }
    // A missing binding is decided before Tally is asked.
    if (std::string(c.code) == "VQ-GATE-UNBOUND") {
      EXPECT_TRUE(w.tally_fake->requests().empty()) << c.label;
    }
  }
}

// The open company differs from the bound one, so both calls are refused and yield two errors
// whose ids can be compared.
TEST(GateTest, TheGateNeitherWritesNorLogsAndEachErrorHasItsOwnId) {
  test::World w;
  w.bind(5);
  w.tally_fake->set_open_company("Beta & Sons");
  auto state = w.state();
  // bind has written to the vault, so the record is emptied just before the gate runs. The state
  // is built earlier, which keeps its construction out of the count too.
  w.vault->clear_writes();
  // Trace level for this target catches even the quietest line of the gate, while lines from other
  // targets, such as the Tally client's, stay out.
  test::LogCapture capture("vq_application=trace");
  const auto first = tally_check_gate(*state);
  const auto second = tally_check_gate(*state);
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(first.error().correlation_id.size(), 36u);
  EXPECT_NE(first.error().correlation_id, second.error().correlation_id);
  EXPECT_TRUE(w.vault->writes().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// The page's road: name, arguments, span, JSON answer.
class BindingCommandsTest : public ::testing::Test {
 protected:
  // Runs one command by name on the pool. In the answer, resolved tells success from refusal, and
  // value holds the result or the serialised error accordingly.
  test::CommandAnswer call(const std::string& name) {
    return test::call_command(pool_, world_.state(), name);
  }

  test::World world_;
  // Declared after world_ and so destroyed before it, while the world that the commands work on
  // still exists.
  support::TaskPool pool_;
};

// The steps share one world and depend on their order: matched first, then another company open,
// then no integration id. The capture runs throughout, because the spans are collected from all
// the calls at the end.
TEST_F(BindingCommandsTest, AnswerThroughTheTableInsideTheirSpans) {
  world_.bind(5);
  world_.cloud->add_integration(12, "Books", "tally", Json{{"tally_company_guid", kAcmeGuid}});
  // The span check reads events of the Tally adapter, so all targets are captured, down to a level
  // that lets the status command's DEBUG span through.
  test::LogCapture capture("trace");

  auto status = call("tally_link_status");
  ASSERT_TRUE(status.resolved) << status.value.dump();
  EXPECT_EQ(status.value["gate"], "matched");
  EXPECT_EQ(status.value["integration_id"], 5);

  auto gate = call("tally_check_gate");
  ASSERT_TRUE(gate.resolved) << gate.value.dump();
  // A passed gate has nothing to return, so the page receives JSON null.
  EXPECT_EQ(gate.value, nullptr);

  world_.tally_fake->set_open_company("Beta & Sons");
  auto refused = call("tally_check_gate");
  ASSERT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value["code"], "VQ-GATE-MISMATCH");
  EXPECT_EQ(refused.value["type"], "invalid_input");
  EXPECT_EQ(refused.value["correlation_id"].get<std::string>().size(), 36u);

  // Nothing bound: the heartbeat answers null without a request.
  world_.cloud->clear_calls();
  (void)world_.real_vault->remove("tally.integration_id");
  // The GUID and name are still stored; losing the integration id alone is enough to make the
  // heartbeat idle.
  auto idle = call("tally_heartbeat");
  ASSERT_TRUE(idle.resolved) << idle.value.dump();
  EXPECT_EQ(idle.value, nullptr);
  EXPECT_TRUE(world_.cloud->calls().empty());

  // The Tally requests of the status and the gate ran inside the commands' spans (DEBUG for the
  // status, INFO for the gate).
  std::set<std::string> spans;
  for (const auto& e : capture.events()) {
    // Only events raised inside the Tally adapter count, as their span shows which command the
    // request ran under. Testing for the span first matters because an event outside any span has
    // no name to read.
    if (e.contains("span") && e["target"].get<std::string>().starts_with("vq_adapter_tally")) {
      spans.insert(e["span"]["name"].get<std::string>());
    }
  }
  EXPECT_TRUE(spans.contains("tally_link_status"));
  EXPECT_TRUE(spans.contains("tally_check_gate"));
}

}  // namespace
}  // namespace vq::app
