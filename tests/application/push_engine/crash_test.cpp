// The push worker killed with SIGKILL in the middle of a drain, then started again on the same
// database and vault files: every batch reaches the cloud, the batch that was in flight is sent
// again under the same key, and the service applies no key twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "application/push/schedule.hpp"
#include "application/push/worker.hpp"
#include "application/push_engine/push_world.hpp"
#include "common/capturing_event_bus.hpp"

namespace vq::app::push {
namespace {

using namespace std::chrono_literals;

TEST(PushWorkerCrash, AKillDuringADrainLosesNothingAndAppliesNothingTwice) {
  test::PushWorld world;
  const support::Uuid session = support::uuid_v7();
  std::vector<ports::NewPushBatch> batches;
  for (int i = 0; i < 8; ++i)
    batches.push_back(world.batch(session, i, "journal_entry", i + 1, 3, 10 * i + 1));
  world.enqueue(batches);
  // Each dispatch is "processing" at the first look, so every batch takes a real second.
  world.cloud->set_dispatch_plan(fake::DispatchPlan{.processing_looks = 1});
  const std::string db_file = world.dir.file("velquor.db").string();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: its own connection to the same file, the system clock, the worker forever.
    auto connection = sqlite::db::open(db_file, test::kDbKey);
    if (!connection) _exit(3);
    AppState s = *world.push_state();
    s.clock = std::make_shared<ports::SystemClock>();
    s.push_store = std::make_shared<sqlite::TallyPushRepository>(*connection, s.clock);
    auto state = std::make_shared<const AppState>(std::move(s));
    PushWorker worker(state, std::make_shared<test::CapturingEventBus>());
    worker.run({});
    _exit(0);
  }
  // Kill it once the second round of vouchers is out and being followed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (world.calls_to("POST", "/records").size() < 5 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto sent_before = world.calls_to("POST", "/records").size();
  ASSERT_GE(sent_before, 5u);
  ASSERT_LE(sent_before, 8u);

  std::set<std::string> posted_before;
  for (const auto& call : world.calls_to("POST", "/records")) {
    posted_before.insert(support::Json::parse(call.body)["batch_key"].get<std::string>());
  }
  std::set<std::string> in_flight_at_kill;
  for (const auto& b : world.rows(session)) {
    if (b.state == ports::BatchState::InFlight) in_flight_at_kill.insert(b.batch_key);
  }
  ASSERT_FALSE(in_flight_at_kill.empty());

  // Started again on the same files, later (the child stamped its rows on the system clock).
  world.clock->set(std::chrono::system_clock::now() + 1h);
  auto events = std::make_shared<test::CapturingEventBus>();
  PushWorker again(world.push_state(), events);
  again.recover();
  {
    test::ClockPump pump(world.clock);
    for (int i = 0; i < 20 && again.cycle() != kWaitWhenIdle; ++i) {
    }
  }
  for (const auto& b : world.rows(session)) {
    EXPECT_EQ(b.state, ports::BatchState::Done) << b.batch_key;
  }
  std::map<std::string, int> posts;
  for (const auto& call : world.calls_to("POST", "/records")) {
    posts[support::Json::parse(call.body)["batch_key"].get<std::string>()] += 1;
  }
  EXPECT_EQ(posts.size(), 8u);
  // A batch sent but not settled at the kill goes out again under its key; one claimed but not
  // yet sent goes out once.
  int resent = 0;
  for (const auto& key : in_flight_at_kill) {
    const int expected = posted_before.contains(key) ? 2 : 1;
    EXPECT_EQ(posts[key], expected) << key;
    resent += expected == 2;
  }
  EXPECT_GE(resent, 1);
  // One dispatch per key: a key sent again was answered with its existing dispatch.
  EXPECT_EQ(world.cloud->dispatch_count(), 8u);
  EXPECT_EQ(events->json().back()["type"], "sync_completed");
}

}  // namespace
}  // namespace vq::app::push
