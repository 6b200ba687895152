// The binding recovery at launch, the heartbeat, and the task that runs them, over the real vault,
// the fake integrations service over loopback and the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "application/tally_engine/binding.hpp"
#include "application/tally_link/binding_recovery.hpp"
#include "application/tally_link/tally_link.hpp"
#include "application/tally_link/world.hpp"
#include "common/log_capture.hpp"
#include "support/uuid.hpp"

namespace vq::app {
namespace {

using namespace std::chrono_literals;
using support::Json;
using test::kAcmeGuid;

// gtest builds a new fixture for each test, so every test starts with its own empty vault, cloud
// service and clock.
class RecoveryTest : public ::testing::Test {
 protected:
  // An integration of company 12 whose cloud configuration holds `config`.
  std::int64_t cloud_integration(const Json& config) {
    // The service hands out the id. Tests pass it on to bind, so that the vault and the service
    // speak of the same integration.
    return world_.cloud->add_integration(12, "Books", "tally", config);
  }
  // Selects by the end of the path, so the recovery's config requests are not counted. The result
  // is a copy of the calls so far; tests that wait for a heartbeat have to ask again.
  std::vector<fake::RecordedCall> heartbeats() {
    std::vector<fake::RecordedCall> out;
    for (auto& c : world_.cloud->calls()) {
      if (c.path.ends_with("/heartbeat")) out.push_back(c);
    }
    return out;
  }

  // Binds an integration the cloud configures for Acme, starts its recovery and runs `act` while
  // the recovery's request to the cloud is out; the answer is let through after. The state the
  // recovery ran on is returned.
  app::SharedState while_recovery_request_is_out(const std::function<void()>& act) {
    const auto id = cloud_integration(
        {{"tally_company_guid", kAcmeGuid}, {"tally_company_name", "Acme Traders"}});
    world_.bind(id);
    auto held = std::make_shared<test::ScriptedIntegrations>(world_.integrations);
    held->hold_config();
    // Replaced before the state is taken, so the recovery running on that state goes through the
    // service that holds the request.
    world_.integrations = held;
    auto state = world_.state();
    // The recovery blocks until release_config, so it needs a thread of its own while this one
    // runs act. It has to report success even when act makes its answer stale.
    std::jthread recovery([&] { EXPECT_TRUE(recover_binding(*state)); });
    // Once the request is held, the recovery is known to have started. Without this wait act could
    // finish before the recovery reads the binding, and there would be no conflict to test.
    EXPECT_TRUE(held->wait_config_held());
    act();
    held->release_config();
    // Joined before returning, so callers look at the settings after the recovery has used or
    // dropped the answer.
    recovery.join();
    return state;
  }

  test::World world_;
};

// Being unbound is a success without side effects, not an error. The heartbeat also leaves
// app.machine_id alone here: an id is made only when there is a heartbeat to send.
TEST_F(RecoveryTest, NothingBoundMeansNoRequestNoLogAndNoMachineId) {
  test::LogCapture capture;
  auto state = world_.state();
  EXPECT_TRUE(recover_binding(*state));
  EXPECT_TRUE(tally_heartbeat(*state));
  EXPECT_TRUE(world_.cloud->calls().empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(world_.stored("app.machine_id"), std::nullopt);
}

TEST_F(RecoveryTest, TheCloudConfigRewritesGuidAndNameOnly) {
  const auto id = cloud_integration(
      {{"tally_company_guid", "cloud-guid"}, {"tally_company_name", "Acme (cloud)"}});
  // Both stored values differ from the cloud's, so each rewrite is visible. The integration id and
  // company 12 are not part of the cloud configuration and have to survive.
  world_.bind(id, "old-guid", "Old name", 12);
  test::LogCapture capture;
  ASSERT_TRUE(recover_binding(*world_.state()));
  EXPECT_EQ(world_.stored("tally.company_guid"), "cloud-guid");
  EXPECT_EQ(world_.stored("tally.company_name"), "Acme (cloud)");
  EXPECT_EQ(world_.stored("tally.integration_id"), std::to_string(id));
  EXPECT_EQ(world_.stored("tally.vq_company_id"), "12");
  const auto info = capture.with_message("recovered Tally binding from cloud config");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["level"], "INFO");
  EXPECT_EQ(info[0]["target"], "vq_application::tally_link");
  EXPECT_EQ(info[0]["fields"]["integration_id"], id);
}

// Each part has a world of its own, because it needs a binding and a vault untouched by the part
// before: one member present, no member present, and a write that fails.
TEST_F(RecoveryTest, AbsentMembersLeaveTheirSettingsAndFailedWritesAreIgnored) {
  const auto id = cloud_integration({{"tally_company_guid", "cloud-guid"}});
  world_.bind(id, "old-guid", "Old name");
  ASSERT_TRUE(recover_binding(*world_.state()));
  EXPECT_EQ(world_.stored("tally.company_guid"), "cloud-guid");
  EXPECT_EQ(world_.stored("tally.company_name"), "Old name");

  // Neither member: the settings stay, the event is still logged.
  test::World other;
  const auto bare = other.cloud->add_integration(12, "Books");
  other.bind(bare, "kept-guid", "Kept");
  test::LogCapture capture;
  ASSERT_TRUE(recover_binding(*other.state()));
  EXPECT_EQ(other.stored("tally.company_guid"), "kept-guid");
  EXPECT_EQ(capture.with_message("recovered Tally binding from cloud config").size(), 1u);

  // The GUID write fails: the name is still written and the recovery succeeds.
  test::World failing;
  const auto id3 = failing.cloud->add_integration(
      12, "Books", "tally", {{"tally_company_guid", "g3"}, {"tally_company_name", "N3"}});
  failing.bind(id3, "old", "Old");
  // Set after bind, which still has to store "old". The recovery neither stops at the failed write
  // nor rolls back, so the GUID stays "old" while the name becomes "N3".
  failing.vault->fail_set("tally.company_guid");
  EXPECT_TRUE(recover_binding(*failing.state()));
  EXPECT_EQ(failing.stored("tally.company_guid"), "old");
  EXPECT_EQ(failing.stored("tally.company_name"), "N3");
}

// Present but empty is not the same as absent: a missing GUID leaves the stored one alone, whereas
// an empty one replaces Acme's, and both status and gate then see no binding.
TEST_F(RecoveryTest, AnEmptyCloudGuidUnbinds) {
  const auto id = cloud_integration({{"tally_company_guid", ""}});
  world_.bind(id);
  auto state = world_.state();
  ASSERT_TRUE(recover_binding(*state));
  EXPECT_EQ(tally_link_status(*state).gate, GateState::Unbound);
  auto gate = tally_check_gate(*state);
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().code, "VQ-GATE-UNBOUND");
}

TEST_F(RecoveryTest, ConfigFailuresAreMappedAndChangeNothing) {
  world_.bind(404404);  // unknown to the service
  auto state = world_.state();
  auto missing = recover_binding(*state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "VQ-INT-404");
  EXPECT_EQ(world_.stored("tally.company_guid"), kAcmeGuid);

  // The service now expects another token than the client sends. The refusal comes before the
  // unknown id matters, so the same call moves from VQ-INT-404 to VQ-INT-401.
  world_.cloud->set_token("another-token");
  auto refused = recover_binding(*state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "VQ-INT-401");
  EXPECT_EQ(refused.error().kind, AppErrorKind::Unauthenticated);
}

// The first heartbeat makes the machine id and stores it; the second must send that same id and
// leave the stored value as it was.
TEST_F(RecoveryTest, HeartbeatMakesOneMachineIdAndKeepsSendingIt) {
  const auto id = cloud_integration({{"tally_company_guid", kAcmeGuid}});
  world_.bind(id);
  auto state = world_.state();
  ASSERT_TRUE(tally_heartbeat(*state));
  const auto machine = world_.stored("app.machine_id");
  ASSERT_TRUE(machine);
  ASSERT_EQ(machine->size(), 36u);
  auto parsed = support::Uuid::parse(*machine);
  ASSERT_TRUE(parsed);
  // Version 7 is the time-ordered kind of UUID.
  EXPECT_EQ(parsed->version(), 7);
  EXPECT_EQ(parsed->to_string(), *machine);  // lower case, hyphenated
  ASSERT_TRUE(tally_heartbeat(*state));
  const auto beats = heartbeats();
  ASSERT_EQ(beats.size(), 2u);
  for (const auto& beat : beats) {
    EXPECT_EQ(beat.method, "POST");
    EXPECT_EQ(beat.path, "/api/tally/" + std::to_string(id) + "/heartbeat");
    const Json body = Json::parse(beat.body);
    EXPECT_EQ(body["desktop_agent_version"], "0.8.1");
    EXPECT_EQ(body["desktop_machine_id"], *machine);
  }
  EXPECT_EQ(world_.stored("app.machine_id"), machine);
}

// A failed write does not stop the heartbeat. Nothing is stored, so the second call on the same
// state makes another id; this also shows that the state does not cache the first one.
TEST_F(RecoveryTest, AMachineIdThatCannotBeStoredIsStillSentAndMadeAfresh) {
  const auto id = cloud_integration({});
  world_.bind(id);
  world_.vault->fail_set("app.machine_id");
  auto state = world_.state();
  ASSERT_TRUE(tally_heartbeat(*state));
  ASSERT_TRUE(tally_heartbeat(*state));
  const auto beats = heartbeats();
  ASSERT_EQ(beats.size(), 2u);
  const auto first = Json::parse(beats[0].body)["desktop_machine_id"].get<std::string>();
  const auto second = Json::parse(beats[1].body)["desktop_machine_id"].get<std::string>();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);
  EXPECT_EQ(world_.stored("app.machine_id"), std::nullopt);
}

TEST_F(RecoveryTest, HeartbeatFailuresAreMapped) {
  const auto id = cloud_integration({});
  world_.bind(id);
  auto state = world_.state();
  world_.cloud->set_token("rotated");
  auto refused = tally_heartbeat(*state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "VQ-INT-401");
  // With the service stopped there is no HTTP status to map, so the failure becomes VQ-INT-NET
  // and, unlike the 401 before it, is logged.
  world_.cloud->stop();
  test::LogCapture capture;
  auto down = tally_heartbeat(*state);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, "VQ-INT-NET");
  EXPECT_EQ(down.error().kind, AppErrorKind::CloudUnavailable);
  EXPECT_EQ(capture.with_message("integrations network error").size(), 1u);
}

// Runs the task on its own thread; stops and joins it at the end.
class RunningTask {
 public:
  // The thread's lambda holds its own pointer to the task, which keeps the task alive for as long
  // as run is executing. thread_ is initialised from task_, so task_ has to be declared first.
  explicit RunningTask(SharedState state)
      : task_(std::make_shared<BindingRecoveryTask>(std::move(state))),
        thread_([task = task_](std::stop_token stop) { task->run(stop); }) {}
  // The stop request must come before the join, or the join would wait for a loop that goes on.
  // The stop also has to end a wait on the virtual clock, which nobody advances any more at this
  // point.
  ~RunningTask() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::shared_ptr<BindingRecoveryTask> task_;
  std::jthread thread_;
};

// A recovery answered with 503 does not end the task: the first heartbeat still follows after the
// usual 300 s pause, with none at 299 s.
TEST_F(RecoveryTest, AFailedRecoveryIsLoggedAndTheHeartbeatFollowsAPauseLater) {
  const auto id = cloud_integration({{"tally_company_guid", "cloud-guid"}});
  world_.bind(id);
  fake::Refusal down;
  down.method = "GET";
  // The rule covers only GET on the config path, so the POST of the heartbeat still gets through.
  down.path = "/api/tally/*/config";
  down.status = 503;
  down.body = R"({"detail": "maintenance"})";
  world_.cloud->refuse(down);
  test::LogCapture capture;
  auto& clock = *world_.clock;
  // Started last, since the recovery runs at once on the task's thread and must meet the refusal
  // and the capture already in place.
  RunningTask task(world_.state());
  // A sleeper on the clock means that the recovery is over and the first pause has begun. Only
  // then are the log and the vault settled, and only then does an advance count from a known
  // start.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  const auto failed = capture.with_message("tally binding recovery failed at startup");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["target"], "velquor_desktop_lib");
  // A 503 answer shares its code with a connection that could not be made.
  EXPECT_EQ(failed[0]["fields"]["code"], "VQ-INT-NET");
  // The mapping logs as well, so one failed recovery leaves two events under different targets.
  EXPECT_EQ(capture.with_message("integrations network error").size(), 1u);
  EXPECT_EQ(world_.stored("tally.company_guid"), kAcmeGuid);  // unchanged

  clock.advance(299s);
  // Real time, because the check is that nothing happens: a task that woke too early gets a chance
  // to send its heartbeat.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(heartbeats().empty());
  clock.advance(1s);
  // The heartbeat travels over loopback on another thread, so it is polled for, at most 200 times
  // 10 ms or 2 s.
  for (int i = 0; i < 200 && heartbeats().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(heartbeats().size(), 1u);
}

// Follows the task through its recovery and three periods: a heartbeat that succeeds, one that is
// refused, and one with nothing bound. The list of requested sleeps shows when a period is over.
TEST_F(RecoveryTest, TaskHeartbeatsAtAFixedPauseAndLogsFailuresAtDebug) {
  const auto id = cloud_integration({{"tally_company_guid", kAcmeGuid}});
  world_.bind(id);
  test::LogCapture capture;
  auto& clock = *world_.clock;
  RunningTask task(world_.state());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The recovery runs straight away, but the first heartbeat waits for a whole pause.
  EXPECT_TRUE(heartbeats().empty());
  EXPECT_EQ(capture.with_message("recovered Tally binding from cloud config").size(), 1u);

  clock.advance(299s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(heartbeats().empty());
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The second requested sleep shows that the heartbeat has finished and the task is waiting
  // again. Advancing earlier would let the next pause start from the later time and end later than
  // the test expects.
  for (int i = 0; i < 100 && clock.requested_sleeps().size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(heartbeats().size(), 1u);

  // A failing heartbeat: DEBUG with the code, and the next one a full pause later.
  world_.cloud->set_token("rotated");
  clock.advance(300s);
  ASSERT_TRUE(capture.wait_for_message("tally heartbeat failed"));
  const auto failed = capture.with_message("tally heartbeat failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "DEBUG");
  EXPECT_EQ(failed[0]["target"], "velquor_desktop_lib");
  EXPECT_EQ(failed[0]["fields"]["code"], "VQ-INT-401");
  // The third sleep is requested only after the refused heartbeat is done, and the comparison
  // below needs it in the list.
  for (int i = 0; i < 100 && clock.requested_sleeps().size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Every wait is the whole pause: it starts when the previous heartbeat has finished.
  EXPECT_EQ(clock.requested_sleeps(), (std::vector<std::chrono::nanoseconds>{300s, 300s, 300s}));
  // The fake records refused calls too, so the count is 2 although only one heartbeat was
  // accepted.
  EXPECT_EQ(heartbeats().size(), 2u);

  // Unbound: the next period sends nothing.
  (void)world_.real_vault->remove("tally.integration_id");
  // The valid token is back, so the missing integration id is all that sets this period apart from
  // a working one.
  world_.cloud->set_token(test::kToken);
  clock.advance(300s);
  // A count read before the period has run would be 2 in any case; the fourth sleep proves that it
  // has.
  for (int i = 0; i < 100 && clock.requested_sleeps().size() < 4; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(heartbeats().size(), 2u);
}

// The user's disconnect, as the command runs it.
void disconnect_now(test::World& w) {
  auto done = tally_disconnect(*w.state());
  EXPECT_TRUE(done) << done.error().debug();
}

// The answer in flight still carries Acme's GUID and name. The recovery has to see that the
// settings changed after it asked and drop the answer, or it would restore a binding the user has
// just removed.
TEST_F(RecoveryTest, ADisconnectDuringTheRecoveryRequestIsNotUndone) {
  const auto state = while_recovery_request_is_out([&] { disconnect_now(world_); });
  EXPECT_EQ(world_.stored("tally.company_guid"), std::nullopt);
  EXPECT_EQ(world_.stored("tally.company_name"), std::nullopt);
  const auto gate = tally_check_gate(*state);
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().code, "VQ-GATE-UNBOUND");
}

TEST_F(RecoveryTest, AReconnectOfTheSameIntegrationDuringTheRequestWins) {
  while_recovery_request_is_out([&] {
    // The same integration bound again, now to Beta: the cloud answer in flight is stale.
    BindingSettingsLock lock;
    (void)world_.vault->set("tally.company_guid", test::kBetaGuid);
    (void)world_.vault->set("tally.company_name", "Beta & Sons");
    // The change is noted under the same lock as the writes. The integration id is the same as
    // before, so the id alone could not show the recovery that its answer is out of date.
    lock.note_change();
  });
  EXPECT_EQ(world_.stored("tally.company_guid"), test::kBetaGuid);
  EXPECT_EQ(world_.stored("tally.company_name"), "Beta & Sons");
}

// A hook on the GUID write starts the disconnect in the middle of the recovery. If the disconnect
// did not wait, it could remove the settings before the name is written, and "Cloud name" would be
// left behind.
TEST_F(RecoveryTest, ADisconnectWaitsForTheRecoveryWritesInProgress) {
  // The recovery's writes and a disconnect never interleave: a disconnect that starts while the
  // recovery writes removes what the recovery wrote.
  const auto id = cloud_integration(
      {{"tally_company_guid", "cloud-guid"}, {"tally_company_name", "Cloud name"}});
  world_.bind(id);
  auto state = world_.state();
  // Declared outside the hook so that it can be joined after the recovery. Joining inside the hook
  // would deadlock, as the disconnect waits for the very writes that the hook holds up.
  std::jthread disconnecter;
  world_.vault->on_write([&](const std::string& key) {
    // The thread is not joinable until it has been started, so only one disconnect is launched.
    if (key == "tally.company_guid" && !disconnecter.joinable()) {
      disconnecter = std::jthread([&] { disconnect_now(world_); });
      std::this_thread::sleep_for(100ms);  // the disconnect would run now if it could
    }
  });
  ASSERT_TRUE(recover_binding(*state));
  disconnecter.join();
  // The hook refers to locals of this test, so it is removed before they go out of scope, and
  // after the join, when no write is under way.
  world_.vault->on_write(nullptr);
  EXPECT_EQ(world_.stored("tally.company_guid"), std::nullopt);
  EXPECT_EQ(world_.stored("tally.company_name"), std::nullopt);
  // The recovery never removes the integration id, so its absence proves that the disconnect ran
  // to its end.
  EXPECT_EQ(world_.stored("tally.integration_id"), std::nullopt);
}

}  // namespace
}  // namespace vq::app
