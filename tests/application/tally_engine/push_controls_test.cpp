// The push controls (cancel and retry of the latest session's batches) through the command table,
// on batches in every state in the real store, against the fake Tally gateway and the fake
// integrations service over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/tally_engine/rig.hpp"
#include "common/log_capture.hpp"

namespace vq::app {
namespace {

using ports::BatchState;
using ports::PushBatch;
using support::Json;
using test::kAcmeGuid;

// 365 days: 365 × 24 × 3600 = 31,536,000 seconds. A cancelled batch is expected to have its next
// attempt about this far ahead.
constexpr auto kYear = std::chrono::seconds(31'536'000);

// Acme's book holds one ledger and its group, so that a retry has masters to refresh from.
Json book_with_rent() {
  Json s = test::two_company_scenario();
  // The ledger below names this group as its parent, and a retry turns that name into the guid
  // "grp-indirect" in the refreshed record.
  s["companies"][0]["groups"] = Json::array({Json{
      {"name", "Indirect Expenses"}, {"guid", "grp-indirect"}, {"alter_id", 4}, {"parent", ""}}});
  // Stored records in the retry tests use the same guid with the older name "Rent", so a refresh
  // shows up as a changed name.
  s["companies"][0]["ledgers"] = Json::array({Json{{"name", "Office Rent"},
                                                   {"guid", "led-rent"},
                                                   {"alter_id", 40},
                                                   {"parent", "Indirect Expenses"}}});
  return s;
}

// The states a test asks a batch to be in, made through the store's own operations.
enum class Made { Pending, InFlight, FailedWaiting, DeadLetter, Done };

// The error text is used only for the two failed states. Without a dispatch status no dispatch is
// recorded for the batch.
struct Seeded {
  Made made;
  std::optional<std::string> dispatch_status;
  std::string last_error = "refused";
  std::string records = "[]";
};

// The rig with Acme's book and the bound company's session; a table's case makes its own.
struct Controls : Rig {
  Controls() : Rig(book_with_rent()) {}

  // One session of the bound company (12, Acme) with batches in the given states, in seq order.
  std::vector<support::Uuid> seed(const std::vector<Seeded>& batches) {
    // A new session for each call, and rows() then lists only that one.
    session_ = support::uuid_v7();
    std::vector<support::Uuid> ids;
    std::int64_t seq = 0;
    for (const auto& s : batches) {
      ports::NewPushBatch b;
      b.id = support::uuid_v7();
      b.session_id = session_;
      b.resource_type = "account";
      // The sequence number keeps the keys apart: the first batch ends in "-1-7", the second in
      // "-2-7". The key is also part of the path when the server is asked to cancel a batch.
      b.batch_key = "tally-0b6c8d9e-account-group-" + std::to_string(++seq) + "-7";
      b.records_json = s.records;
      b.seq = seq;
      b.total_records = 1;
      b.max_alterid = 7;
      EXPECT_TRUE(store_->insert_batch(b, "12"));
      switch (s.made) {
        case Made::Pending:
          break;
        // Since the claim takes a single batch, the tests put a Pending batch after the InFlight
        // one; placed before it, the Pending one would be due as well and could be claimed in its
        // place.
        case Made::InFlight: {
          // Claimed alone: every batch seeded before it is already settled or not yet due.
          auto claimed = store_->claim_due("12", kAcmeGuid, std::chrono::system_clock::now(), 1);
          EXPECT_TRUE(claimed && claimed->size() == 1u && claimed->front().id == b.id);
          break;
        }
        case Made::FailedWaiting:
          // The 600 second wait keeps the batch from being due during a test, which is also what
          // lets a later InFlight claim pass it by.
          EXPECT_TRUE(store_->mark_failed(b.id, s.last_error, 600, false));
          break;
        case Made::DeadLetter:
          // The last argument is what makes this a dead letter instead of a batch waiting for
          // another try.
          EXPECT_TRUE(store_->mark_failed(b.id, s.last_error, 0, true));
          break;
        case Made::Done:
          EXPECT_TRUE(store_->mark_done(b.id));
          break;
      }
      // Recorded after the state is set, with zero counts, so a test can pair any state with any
      // server status.
      if (s.dispatch_status) {
        EXPECT_TRUE(store_->record_dispatch(b.id, *s.dispatch_status, ports::Counts{}, std::nullopt,
                                            std::nullopt));
      }
      ids.push_back(b.id);
    }
    return ids;
  }
  // A failed read fails the test and gives an empty list, so callers should check the size before
  // they index when the count matters.
  std::vector<PushBatch> rows() {
    auto listed = store_->list_session(session_);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<PushBatch>{};
  }
  // Searches the joined "METHOD path" text, so the part can be a method such as "DELETE" or a
  // piece of a path such as "/cancel".
  std::vector<std::string> calls_with(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& c : cloud_calls()) {
      if (c.find(part) != std::string::npos) out.push_back(c);
    }
    return out;
  }
  // The integration is added to the fake server first because its id is what the world is then
  // bound to. The id is kept for tests that expect it in a path.
  void bind() {
    integration_ =
        world_.cloud->add_integration(12, "Books", "tally", {{"tally_company_guid", kAcmeGuid}});
    world_.bind(integration_);
  }

  // Nil until seed runs, which is how the table tests recognise a case without a session.
  support::Uuid session_;
  std::int64_t integration_ = 0;
};

// Taking Controls as a base gives each test a new rig with its own store and fakes.
class PushControlsTest : public ::testing::Test, public Controls {};

TEST_F(PushControlsTest, CancelTakesOutOnlyWhatIsUnsent) {
  bind();
  const auto before = std::chrono::system_clock::now();
  // The order fixes the indexes used below: 0 done, 1 being sent, 2 waiting, 3 dead letter, 4 not
  // yet sent.
  seed({{Made::Done},
        {Made::InFlight},
        {Made::FailedWaiting, "failed", "ingest failed"},
        {Made::DeadLetter, "failed"},
        {Made::Pending}});
  // Taken after seeding, so the comparisons below show only what the cancel changed.
  const auto was = rows();
  world_.cloud->clear_calls();

  const auto answer = call("tally_push_cancel");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_FALSE(state()->push->cancel_requested()) << "no push was being prepared";

  const auto now = rows();
  ASSERT_EQ(now.size(), 5u);
  // Settled and waiting batches stay exactly as they were: the worker sends the waiting one again
  // when it is due.
  for (int i : {0, 2, 3}) EXPECT_EQ(now[i], was[i]) << i;
  // Both batches end in the same state, and only the reason tells whether sending had begun.
  struct Expect {
    int index;
    const char* why;
  } taken[] = {{1, "Cancelled while sending"}, {4, "Cancelled before sending"}};
  for (const auto& t : taken) {
    const auto& b = now[t.index];
    EXPECT_EQ(b.state, BatchState::DeadLetter) << t.why;
    EXPECT_EQ(b.last_error, t.why);
    EXPECT_EQ(b.dispatch_status, "cancelled") << t.why;
    EXPECT_EQ(b.c_created + b.c_updated + b.c_skipped + b.c_failed + b.c_deleted, 0) << t.why;
    // The next attempt must lie about a year ahead, with a minute of slack, counted from a moment
    // before the batches were made.
    EXPECT_GE(b.next_attempt_at, before + kYear - std::chrono::minutes(1)) << t.why;
    // Being cancelled does not use up an attempt.
    EXPECT_EQ(b.attempts, was[t.index].attempts) << t.why;
  }
  // Only the batch being sent is cancelled on the server.
  EXPECT_EQ(calls_with("/cancel"),
            (std::vector<std::string>{"POST /api/tally/" + std::to_string(integration_) +
                                      "/records/" + was[1].batch_key + "/cancel"}));

  // Nothing left to take out: a second cancel changes nothing.
  EXPECT_TRUE(call("tally_push_cancel").resolved);
  EXPECT_EQ(rows(), now);
}

// The batch in sending would normally be cancelled on the server too, but without the id there is
// no path to ask. The local cancel must still go through.
TEST_F(PushControlsTest, CancelWithoutAnIntegrationIdAsksNoServer) {
  world_.bind(5);
  (void)world_.real_vault->remove("tally.integration_id");
  seed({{Made::InFlight}});
  world_.cloud->clear_calls();
  const auto answer = call("tally_push_cancel");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(rows()[0].state, BatchState::DeadLetter);
  EXPECT_EQ(rows()[0].last_error, "Cancelled while sending");
  EXPECT_TRUE(world_.cloud->calls().empty());
}

TEST_F(PushControlsTest, CancelWithNoSessionOnlyStopsAPushBeingPrepared) {
  bind();
  EXPECT_TRUE(call("tally_push_cancel").resolved);
  // With nobody holding the sync lock there is no push to stop, so the request must not be left
  // standing for a later one.
  EXPECT_FALSE(state()->push->cancel_requested());

  {
    // Holding this lock stands for a push that is being prepared. The cancel must answer without
    // waiting for it, since the test lets go only after the answer is in.
    auto preparing = state()->push->lock_sync();
    const auto answer = call("tally_push_cancel");
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);
  }
  // Checked after the lock is released: the request outlasts the call that made it, so the push
  // being prepared can still find it.
  EXPECT_TRUE(state()->push->cancel_requested());
}

// Each case resolves with null and leaves the rows alone. Deciding that there is nothing to retry
// must come before the gate, since the gate itself would put a request to Tally.
TEST_F(PushControlsTest, RetryWithNothingToRetryAsksNeitherTallyNorTheServer) {
  struct Case {
    const char* label;
    std::function<void(Controls&)> arrange;
  } cases[] = {
      {"no integration id",
       [](Controls& t) {
         t.bind();
         (void)t.world_.real_vault->remove("tally.integration_id");
         // This batch could be retried if the id were there, so the missing id alone decides the
         // case.
         t.seed({{Made::DeadLetter, "failed"}});
       }},
      {"no session", [](Controls& t) { t.bind(); }},
      {"only done batches",
       [](Controls& t) {
         t.bind();
         t.seed({{Made::Done}, {Made::Done}});
       }},
      {"only batches still to send",
       [](Controls& t) {
         t.bind();
         t.seed({{Made::InFlight}, {Made::Pending}});
       }},
      {"a cancelled batch",
       [](Controls& t) {
         t.bind();
         // The state is the same dead letter that a failed push leaves; the "cancelled" status is
         // what keeps it out of a retry.
         t.seed({{Made::DeadLetter, "cancelled", "Cancelled before sending"}});
       }},
      {"a superseded batch",
       [](Controls& t) {
         t.bind();
         t.seed({{Made::DeadLetter, "superseded"}});
       }},
      {"a type the server does not take",
       [](Controls& t) {
         t.bind();
         // State and status here are those of a batch that can be retried. The error text alone
         // rules it out, as sending the same type again would be refused again.
         t.seed({{Made::DeadLetter, "failed", "unsupported resource type: inventory"}});
       }},
  };
  for (const auto& c : cases) {
    Controls t;
    c.arrange(t);
    // Without a session there are no rows to read, so the read is skipped both here and after the
    // call.
    const auto was = t.session_.is_nil() ? std::vector<PushBatch>{} : t.rows();
    // Cleared after the case is arranged, so that any request found later comes from the retry.
    t.world_.tally_fake->clear_requests();
    t.world_.cloud->clear_calls();
    const auto answer = t.call("tally_push_retry_failed");
    ASSERT_TRUE(answer.resolved) << c.label << " " << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr) << c.label;
    EXPECT_TRUE(t.world_.tally_fake->requests().empty()) << c.label;
    EXPECT_TRUE(t.world_.cloud->calls().empty()) << c.label;
    if (!t.session_.is_nil()) {
      EXPECT_EQ(t.rows(), was) << c.label;
    }
  }
}

TEST_F(PushControlsTest, RetryRequeuesWithRefreshedRecordsWhatTheServerFrees) {
  bind();
  // The ledger was renamed in Tally since it was sent; the other record's master is gone.
  const Json gone = {{"guid", "led-deleted"}, {"name", "Old Freight"}, {"alterid", 2}};
  // One record with a master in Tally, one without and one that is not even an object: the last
  // two must neither be dropped nor stop the first from being refreshed.
  const Json stored = Json::array(
      {Json{{"guid", "led-rent"}, {"name", "Rent"}, {"alterid", 3}}, gone, "not a record"});
  seed({{Made::DeadLetter, "failed", "HTTP 503: down", stored.dump()},
        {Made::FailedWaiting, "failed", "ingest failed"},
        {Made::Done}});
  const auto was = rows();
  world_.cloud->clear_calls();
  // Taken just before the retry, to show that the requeued batches are due at once.
  const auto started = std::chrono::system_clock::now();

  const auto answer = call("tally_push_retry_failed");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);

  const auto now = rows();
  for (int i : {0, 1}) {
    EXPECT_EQ(now[i].state, BatchState::Failed) << i;
    EXPECT_EQ(now[i].last_error, "manual retry") << i;
    // The waiting batch had some 600 seconds to go, so it passes only if the retry moved its time
    // forward. One second of slack is allowed.
    EXPECT_LE(now[i].next_attempt_at, started + std::chrono::seconds(1)) << i;
    // A manual retry neither adds an attempt nor sets the count back to zero.
    EXPECT_EQ(now[i].attempts, was[i].attempts) << i;
    EXPECT_EQ(now[i].dispatch_status, was[i].dispatch_status) << i;
  }
  EXPECT_EQ(now[2], was[2]);
  const auto records = support::parse_json_strict(now[0].records_json, false);
  ASSERT_TRUE(records && records->is_array() && records->size() == 3u) << now[0].records_json;
  // The record is matched by its guid: "Rent" with alterid 3 becomes "Office Rent" with 40, and
  // the parent's guid is filled in from the group.
  EXPECT_EQ((*records)[0]["name"], "Office Rent");
  EXPECT_EQ((*records)[0]["alterid"], 40);
  EXPECT_EQ((*records)[0]["parent_guid"], "grp-indirect");
  EXPECT_EQ((*records)[1], gone) << "sent again as stored";
  EXPECT_EQ((*records)[2], "not a record");
  // The earlier dispatch of each requeued batch was freed on the server.
  EXPECT_EQ(calls_with("DELETE").size(), 2u);
}

TEST_F(PushControlsTest, RetryThatTheServerWillNotFree) {
  struct Case {
    const char* label;
    // -1 refuses every delete; a positive number refuses that many and lets the rest through.
    int refused;  // of the three failed batches' dispatch deletes
    const char* code;
  } cases[] = {
      {"every delete refused", -1, "VQ-RETRY-BLOCKED"},
      {"one refused, two freed", 1, nullptr},
  };
  for (const auto& c : cases) {
    Controls t;
    t.bind();
    const Json stored = Json::array({Json{{"guid", "led-rent"}, {"name", "Rent"}}});
    t.seed({{Made::DeadLetter, "failed", "x", stored.dump()},
            {Made::DeadLetter, "failed"},
            {Made::FailedWaiting, "failed"}});
    const auto was = t.rows();
    // The wildcards match any integration and any batch key, so the refusals go to whichever
    // deletes arrive first.
    fake::Refusal r;
    r.method = "DELETE";
    r.path = "/api/tally/*/records/*";
    r.status = 503;
    r.body = R"({"detail": "down"})";
    r.times = c.refused;
    t.world_.cloud->refuse(r);
    test::LogCapture capture;

    const auto answer = t.call("tally_push_retry_failed");
    const auto now = t.rows();
    const auto warned =
        capture.with_message("retry: couldn't free server dispatch \u2014 leaving batch as-is");
    // The command fails only when no batch at all could be freed. In the second case two of the
    // three are requeued, so it resolves and the blocked one shows up only as a warning.
    if (c.code) {
      ASSERT_FALSE(answer.resolved) << c.label;
      EXPECT_EQ(answer.value["code"], c.code) << c.label;
      EXPECT_EQ(answer.value["type"], "invalid_input") << c.label;
      EXPECT_EQ(answer.value["detail"],
                "Couldn't reset 3 failed batch(es) on the server \u2014 check your connection "
                "and try again.")
          << c.label;
      EXPECT_EQ(warned.size(), 3u) << c.label;
    } else {
      ASSERT_TRUE(answer.resolved) << c.label << " " << answer.value.dump();
      EXPECT_EQ(answer.value, nullptr) << c.label;
      EXPECT_EQ(warned.size(), 1u) << c.label;
    }
    for (const auto& w : warned) {
      EXPECT_EQ(w["level"], "WARN") << c.label;
      EXPECT_TRUE(w["fields"].contains("batch_key")) << c.label;
      EXPECT_TRUE(w["fields"].contains("error")) << c.label;
    }
    // Turns the table's number into a count of blocked batches: -1 gives 3 and 1 gives 1. The loop
    // below takes the first ones as blocked, so it relies on the deletes being sent in sequence
    // order.
    const std::size_t blocked = c.refused < 0 ? 3u : static_cast<std::size_t>(c.refused);
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (i < blocked) {
        // Left as it was, apart from its refreshed records.
        EXPECT_EQ(now[i].state, was[i].state) << c.label << " " << i;
        EXPECT_EQ(now[i].last_error, was[i].last_error) << c.label << " " << i;
        EXPECT_EQ(now[i].next_attempt_at, was[i].next_attempt_at) << c.label << " " << i;
      } else {
        // The freed batches are requeued even though an earlier one in the same retry was refused.
        EXPECT_EQ(now[i].state, BatchState::Failed) << c.label << " " << i;
        EXPECT_EQ(now[i].last_error, "manual retry") << c.label << " " << i;
      }
    }
    // Batch 0 is blocked in both cases, so its changed records show that the refresh is stored
    // even when the server does not free the batch.
    EXPECT_NE(now[0].records_json, was[0].records_json) << c.label << ": records refreshed";
  }
}

// All of these stop the retry before the server is asked and before a row is written. Unlike a
// refused delete, they leave even the stored records unrefreshed.
TEST_F(PushControlsTest, RetryRefusalsLeaveEveryBatchAsItWas) {
  struct Case {
    const char* label;
    std::function<void(Controls&)> arrange;
    const char* code;
  } cases[] = {
      {"another company open in Tally",
       [](Controls& t) { t.world_.tally_fake->set_open_company("Beta & Sons"); },
       "VQ-GATE-MISMATCH"},
      {"Tally closed", [](Controls& t) { t.world_.tally_fake->refuse_connections(); },
       "VQ-TALLY-NET-001"},
      {"Tally fails while the masters are read",
       [](Controls& t) {
         // Only the group export is cut short, so the gate passes and the failure comes while the
         // masters are being read.
         t.world_.tally_fake->add_fault({{"kind", "truncate"}, {"match", "VQGroups"}, {"times", 10}});
       },
       "VQ-TALLY-PROTO"},
      {"no company name stored",
       [](Controls& t) { (void)t.world_.real_vault->remove("tally.company_name"); },
       "VQ-NOT-BOUND"},
  };
  for (const auto& c : cases) {
    Controls t;
    t.bind();
    const Json stored = Json::array({Json{{"guid", "led-rent"}, {"name", "Rent"}}});
    t.seed({{Made::DeadLetter, "failed", "x", stored.dump()}});
    const auto was = t.rows();
    // Arranged after binding and seeding, because the cases undo part of that setup; the rows were
    // copied before, so the comparison covers the whole retry.
    c.arrange(t);
    t.world_.cloud->clear_calls();
    const auto answer = t.call("tally_push_retry_failed");
    ASSERT_FALSE(answer.resolved) << c.label;
    EXPECT_EQ(answer.value["code"], c.code) << c.label;
    // Compares whole rows, so a change to the records, the error or the next attempt would fail
    // here as well as a change of state.
    EXPECT_EQ(t.rows(), was) << c.label;
    EXPECT_TRUE(t.world_.cloud->calls().empty()) << c.label;
  }
}

}  // namespace
}  // namespace vq::app
