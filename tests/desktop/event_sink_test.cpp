// Application events toward the page.

#include "desktop/event_sink.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "application/state/app_state.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/common/log_capture.hpp"

namespace vq::desktop {
namespace {

using support::Json;

// Runs a headless shell on its own thread and checks how FrontendEventBus turns application events
// into JSON for listeners and into a script call for the window. Scripts may arrive after publish
// has returned, so the tests wait for a number of them before reading the list. The shell must be
// told to exit before its thread is joined, and the thread must be joined before the shell is
// destroyed. The last test needs no shell: it looks at the bus inside a stubbed application state.
class EventSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ShellConfig config;
    config.window.label = "main";
    shell_ = std::make_unique<platform::HeadlessShell>(config);
    loop_ = std::thread([this] { shell_->run(); });
  }
  void TearDown() override {
    // The exit request makes run() return; joining without it would wait forever on a loop that is
    // still running.
    shell_->exit(0);
    loop_.join();
  }
  std::unique_ptr<platform::HeadlessShell> shell_;
  std::thread loop_;
};

TEST_F(EventSinkTest, SyncFailedReachesThePageWithItsMembersInOrder) {
  // The listener may run on another thread, so its payload comes back through a promise; get()
  // below blocks until it is there. A second event would make set_value throw, and only one is
  // published.
  std::promise<std::string> heard;
  shell_->listen(kAppEventName, [&](const Json& payload) { heard.set_value(payload.dump()); });
  auto id = support::Uuid::parse("0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d");
  ASSERT_TRUE(id);
  FrontendEventBus bus(*shell_);
  // Publishes from a thread that is neither the test's nor the loop's, since events may come from
  // background work.
  std::thread([&] {
    bus.publish(ports::AppEvent{ports::AppEvent::SyncFailed{*id, "VQ-PUSH-FAILURES"}});
  }).join();
  const std::string expected =
      R"({"type":"sync_failed","operation_id":"0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d","error_code":"VQ-PUSH-FAILURES"})";
  EXPECT_EQ(heard.get_future().get(), expected);
  ASSERT_TRUE(shell_->wait_for_scripts(1));
  // The script tests for window.__vqHost first, so it does nothing in a page where that object is
  // absent.
  EXPECT_EQ(shell_->scripts()[0],
            "window.__vqHost&&window.__vqHost.emit(\"vq-event\"," + expected + ");");
}

TEST_F(EventSinkTest, ProgressCountsAreNumbersAndNoWindowMeansNoDelivery) {
  FrontendEventBus bus(*shell_);
  auto id = support::Uuid::parse("0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d");
  bus.publish(ports::AppEvent{ports::AppEvent::SyncProgressed{*id, 3, 8}});
  ASSERT_TRUE(shell_->wait_for_scripts(1));
  EXPECT_NE(shell_->scripts()[0].find(R"("done":3,"total":8)"), std::string::npos);

  shell_->user_closes("main");
  bus.publish(ports::AppEvent{ports::AppEvent::SyncCompleted{*id}});  // nobody listens: dropped
  // An event that is not delivered gives no signal to wait for; the pause gives a wrong delivery
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The progress script sent earlier is not listed either once the window is closed.
  EXPECT_TRUE(shell_->scripts("main").empty());
}

TEST_F(EventSinkTest, EveryVariantGoesOutAsCompactJsonWithTheTypeFirst) {
  auto id = *support::Uuid::parse("0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d");
  const std::string op = R"("operation_id":"0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d")";
  // The total in the progress row is 2^64 - 1, the largest 64-bit unsigned value. Passed through a
  // double it would round up to 18446744073709551616, so the exact digits prove that it is written
  // as an integer.
  const std::pair<ports::AppEvent, std::string> cases[] = {
      {ports::AppEvent{ports::AppEvent::TallyHealthChanged{false}},
       R"({"type":"tally_health_changed","reachable":false})"},
      {ports::AppEvent{ports::AppEvent::SyncStarted{id, "full"}},
       R"({"type":"sync_started",)" + op + R"(,"kind":"full"})"},
      {ports::AppEvent{ports::AppEvent::SyncProgressed{id, 0, 18446744073709551615ull}},
       R"({"type":"sync_progressed",)" + op + R"(,"done":0,"total":18446744073709551615})"},
      {ports::AppEvent{ports::AppEvent::SyncCompleted{id}},
       R"({"type":"sync_completed",)" + op + "}"},
      {ports::AppEvent{ports::AppEvent::SyncFailed{id, "VQ-PUSH-FAILURES"}},
       R"({"type":"sync_failed",)" + op + R"(,"error_code":"VQ-PUSH-FAILURES"})"},
      {ports::AppEvent{ports::AppEvent::AuthChanged{true}},
       R"({"type":"auth_changed","signed_in":true})"},
  };
  FrontendEventBus bus(*shell_);
  for (const auto& [event, json] : cases) bus.publish(event);
  ASSERT_TRUE(shell_->wait_for_scripts(std::size(cases)));
  // Read once after the wait; matching by index also checks that events go out in the order they
  // were published.
  auto scripts = shell_->scripts();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(scripts[i],
              "window.__vqHost&&window.__vqHost.emit(\"vq-event\"," + cases[i].second + ");");
  }
}

TEST_F(EventSinkTest, AFailedEmissionIsLoggedAtDebugAndTheEventDropped) {
  test::LogCapture logs("debug");
  auto listener =
      shell_->listen(kAppEventName, [](const Json&) { throw std::runtime_error("listener gone"); });
  FrontendEventBus bus(*shell_);
  auto id = support::Uuid::parse("0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d");
  // The listener's exception must end inside publish. The log is read right afterwards without a
  // wait, so the record has to be written before publish returns.
  EXPECT_NO_THROW(bus.publish(ports::AppEvent{ports::AppEvent::SyncCompleted{*id}}));
  auto lines = logs.with_message("event emit failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "DEBUG");
  EXPECT_TRUE(lines[0]["target"].get<std::string>().starts_with("velquor_desktop")) << lines[0];
  EXPECT_EQ(lines[0]["fields"]["err"], "listener gone");
  EXPECT_EQ(lines[0]["fields"].size(), 2u);  // the message and `err`

  // Delivered events write nothing.
  test::LogCapture quiet("debug");
  // With the throwing listener gone the same event goes through, and the new capture holds only
  // what is logged from here on.
  shell_->unlisten(listener);
  bus.publish(ports::AppEvent{ports::AppEvent::SyncCompleted{*id}});
  EXPECT_TRUE(quiet.with_message("event emit failed").empty());
}

TEST(StateEvents, TheStatesOwnBusDropsEventsWithATraceLine) {
  // No level is given, unlike in the other tests: the record sought is at trace, which a debug
  // capture would leave out.
  test::LogCapture logs;
  auto state = app::AppState::stubbed();
  state.events->publish(ports::AppEvent{ports::AppEvent::AuthChanged{true}});
  auto lines = logs.with_message("stub event-bus dropped event");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "TRACE");
}

}  // namespace
}  // namespace vq::desktop
