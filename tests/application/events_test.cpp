/*
 * Pins how application events are written as JSON and as debug text, and checks that the capturing
 * bus used by tests keeps them in publishing order. The first two tests call event_to_json and
 * event_debug directly, while the last goes through publish, wait_for and json.
 */
#include "ports/events.hpp"

#include <gtest/gtest.h>

#include "support/common/capturing_event_bus.hpp"

namespace vq::ports {
namespace {

// A fixed id lets the expected texts below spell it out in full.
const support::Uuid kId = *support::Uuid::parse("0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f");

TEST(AppEvent, GoldenJsonAndDebugFormOfEveryVariant) {
  struct Case {
    AppEvent event;
    const char* json;
    const char* debug;
  } cases[] = {
      {AppEvent::TallyHealthChanged{true}, R"({"type":"tally_health_changed","reachable":true})",
       "TallyHealthChanged { reachable: true }"},
      {AppEvent::SyncStarted{kId, "full"},
       R"({"type":"sync_started","operation_id":"0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f","kind":"full"})",
       R"(SyncStarted { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f, kind: "full" })"},
      {AppEvent::SyncProgressed{kId, 3, 8},
       R"({"type":"sync_progressed","operation_id":"0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f","done":3,"total":8})",
       "SyncProgressed { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f, done: 3, total: 8 }"},
      {AppEvent::SyncCompleted{kId},
       R"({"type":"sync_completed","operation_id":"0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f"})",
       "SyncCompleted { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f }"},
      {AppEvent::SyncFailed{kId, "VQ-PUSH-FAILURES"},
       R"({"type":"sync_failed","operation_id":"0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f","error_code":"VQ-PUSH-FAILURES"})",
       R"(SyncFailed { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f, error_code: "VQ-PUSH-FAILURES" })"},
      {AppEvent::AuthChanged{false}, R"({"type":"auth_changed","signed_in":false})",
       "AuthChanged { signed_in: false }"},
  };
  for (const auto& c : cases) {
    // Compares whole texts, so a renamed key or a changed key order fails here.
    EXPECT_EQ(event_to_json(c.event).dump(), c.json);
    EXPECT_EQ(event_debug(c.event), c.debug);
  }
}

TEST(AppEvent, LargeCountsStayNumbersAndTextsAreEscaped) {
  // UINT64_MAX is 18446744073709551615, beyond both a signed 64-bit integer and the exact range of
  // a double, so a detour through either would change the value read back.
  const AppEvent e = AppEvent::SyncProgressed{kId, UINT64_MAX, UINT64_MAX};
  EXPECT_EQ(event_to_json(e)["done"].get<std::uint64_t>(), UINT64_MAX);
  // The input holds a real quote and a real line feed. The expected text is a raw string, so its
  // \" and \n are each a backslash and a character, as the debug form must print them.
  EXPECT_EQ(
      event_debug(AppEvent::SyncStarted{kId, "a\"b\n"}),
      R"(SyncStarted { operation_id: 0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f, kind: "a\"b\n" })");
}

TEST(CapturingEventBus, KeepsEventsInOrder) {
  vq::test::CapturingEventBus bus;
  bus.publish(AppEvent::SyncProgressed{kId, 1, 2});
  bus.publish(AppEvent::SyncCompleted{kId});
  // The events are read only after the bus reports that two have arrived.
  ASSERT_TRUE(bus.wait_for(2));
  const auto json = bus.json();
  // Ends the test on a wrong count, before json[1] is indexed.
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["type"], "sync_progressed");
  EXPECT_EQ(json[1]["type"], "sync_completed");
}

}  // namespace
}  // namespace vq::ports
