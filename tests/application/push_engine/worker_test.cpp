// The push worker over the real store and vault and the fake integrations service over loopback.
#include "application/push/worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "application/push/schedule.hpp"
#include "application/push_engine/push_world.hpp"
#include "common/capturing_event_bus.hpp"
#include "common/log_capture.hpp"

namespace vq::app::push {
namespace {

using namespace std::chrono_literals;
using ports::BatchState;
using support::Json;
using support::Uuid;

// Fixture for the push worker tests. Each test gets its own world, state, event bus and worker, so
// nothing queued or stored by one test reaches the next. Some tests drive whole cycles through the
// worker, while others claim a row and call dispatch_batch directly, which lets them check the
// returned outcome and the written row separately.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state has to exist before the worker, which is built from it and from the event bus the
    // tests read back.
    state_ = world_.push_state();
    worker_ = std::make_shared<PushWorker>(state_, events_);
  }

  // Runs cycles until one finds nothing to claim.
  void drain() { world_.drain(*worker_); }

  // Stores the marks that a settled session may advance to, filed under its id. Call it before the
  // session's last batch settles, because settling is when the worker looks for them.
  void marks(const Uuid& session, std::int64_t master, std::int64_t voucher) {
    store_session_marks(*world_.vault, test::kAcmeGuid, SessionMarks{session, master, voucher});
  }

  // Declared first and so destroyed last: the worker and the state built from this world are
  // released before it goes.
  test::PushWorld world_;
  SharedState state_;
  std::shared_ptr<test::CapturingEventBus> events_ = std::make_shared<test::CapturingEventBus>();
  std::shared_ptr<PushWorker> worker_;
};

// Checks the order of sending and where the watermarks come from. The batches carry 5 for the
// client and up to 30 for the vouchers, but the expected watermarks are 7 and 31, so they must
// come from the stored marks and not from the highest value among the batches.
TEST_F(WorkerTest, MastersGoFirstAndASettledSessionAdvancesToItsPrePullMarks) {
  const Uuid s = support::uuid_v7();
  // The vouchers come first by seq, yet the client batch is sent before them.
  world_.enqueue(
      {world_.batch(s, 0, "sales_invoice", 1, 3, 10), world_.batch(s, 1, "sales_invoice", 2, 3, 20),
       world_.batch(s, 2, "client", 1, 2, 5), world_.batch(s, 3, "sales_invoice", 3, 3, 30)});
  // The pull saw AlterIDs up to 7 (masters) and 31 (vouchers) before it began; a voucher altered
  // during the pull carries 32 and must be read again by the next push.
  marks(s, 7, 31);
  drain();

  for (const auto& b : world_.rows(s)) {
    EXPECT_EQ(b.state, BatchState::Done) << b.batch_key;
    EXPECT_EQ(b.dispatch_status, "completed");
  }
  // Calls are listed in the order the fake service got them. The client batch must be first
  // although its seq is 2. Nothing is asserted about the order among the three voucher batches.
  auto pushes = world_.calls_to("POST", "/records");
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_NE(pushes[0].body.find("\"resource_type\":\"client\""), std::string::npos);
  auto body = Json::parse(pushes[1].body);
  EXPECT_EQ(body["tally_company_guid"], test::kAcmeGuid);
  EXPECT_FALSE(body.contains("batch_number"));

  // The same two numbers must end up in the local vault, as text, and in the cloud's
  // configuration, as integers.
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.master"), "7");
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.voucher"), "31");
  auto config = world_.cloud->tally_config(world_.integration);
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["last_synced_alterid_master"], 7);
  EXPECT_EQ((*config)["last_synced_alterid_voucher"], 31);

  // Progress events may come before the final one, so only the last event is checked.
  auto json = events_->json();
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back()["type"], "sync_completed");
  EXPECT_EQ(json.back()["operation_id"], s.to_string());
}

// Marks count only for the session they were stored under. The batch itself settles as done, but
// neither the vault nor the cloud gets a watermark, whichever HTTP method would have been used to
// set it.
TEST_F(WorkerTest, ASessionWithoutItsMarksMovesNoWatermark) {
  const Uuid s = support::uuid_v7();
  world_.enqueue({world_.batch(s, 0, "client", 1, 2, 5)});
  marks(support::uuid_v7(), 9, 9);  // another session's
  drain();
  EXPECT_EQ(world_.rows(s)[0].state, BatchState::Done);
  EXPECT_FALSE(world_.stored("push.local_wm.0b6c8d9e.master"));
  EXPECT_TRUE(world_.calls_to("PATCH", "/watermark").empty());
  EXPECT_TRUE(world_.calls_to("PUT", "/watermark").empty());
}

TEST_F(WorkerTest, VoucherBatchesAreFollowedTogetherOnceTheMasterBatchIsSettled) {
  const Uuid s = support::uuid_v7();
  world_.enqueue({world_.batch(s, 0, "sales_invoice", 1), world_.batch(s, 1, "client", 1),
                  world_.batch(s, 2, "sales_invoice", 2), world_.batch(s, 3, "sales_invoice", 3)});
  // The cycle sleeps on the test clock between looks at a batch, so it needs its own thread while
  // this one decides when time moves.
  std::thread cycling([&] { worker_->cycle(); });
  // The client batch alone is being followed: nothing else was sent yet.
  ASSERT_TRUE(world_.clock->wait_for_sleepers(1));
  EXPECT_EQ(world_.calls_to("POST", "/records").size(), 1u);
  // One second makes the client batch's next look due. That look settles it, which is what
  // releases the voucher batches.
  world_.clock->advance(1s);
  // Then the three voucher batches, each waiting on its own look at the same time.
  EXPECT_TRUE(world_.clock->wait_for_sleepers(3));
  // One client request plus three voucher requests. All are sent before any voucher batch has
  // settled, since three sleepers are waiting at once.
  EXPECT_EQ(world_.calls_to("POST", "/records").size(), 4u);
  {
    // The remaining looks still wait on the test clock, so something must keep it moving or the
    // join would never return.
    test::ClockPump pump(world_.clock);
    cycling.join();
  }
  for (const auto& b : world_.rows(s)) EXPECT_EQ(b.state, BatchState::Done) << b.batch_key;
}

// The value cycle() returns is how long to wait before the next one. Refusals aimed at the caller
// (401, 409, 403) pause the queue, because other batches would meet the same answer. A 413
// concerns one batch and a 503 is handled by that row's own retry time, so both return zero.
TEST_F(WorkerTest, ARefusedCallerPausesTheNextCycle) {
  const std::pair<int, std::chrono::nanoseconds> cases[] = {
      {401, kPauseAfterBlocked},
      {409, kPauseAfterBlocked},
      {403, kPauseAfterBlocked},
      {413, std::chrono::nanoseconds::zero()},
      {503, std::chrono::nanoseconds::zero()}};
  int n = 0;
  for (const auto& [status, wait] : cases) {
    SCOPED_TRACE(status);
    const Uuid s = support::uuid_v7();
    world_.enqueue({world_.batch(s, 0, "vendor", ++n)});
    world_.cloud->refuse(fake::Refusal{
        .method = "POST", .path = "/api/tally/*/records", .status = status, .body = "{}"});
    EXPECT_EQ(worker_->cycle(), wait);
    (void)world_.store->mark_done(world_.rows(s).front().id);  // out of the next case's claims
  }
}

// One refused send: the HTTP answer, then the row state, the start of the stored error and the
// outcome that must follow from it.
struct SendCase {
  int status;
  const char* body;
  BatchState state;
  const char* last_error_prefix;
  DispatchOutcome outcome;
};

// Calls dispatch_batch on a claimed row without the worker around it. Blocked and Failed both
// leave a dead letter here, so the outcome is what tells a refused caller from a refused batch.
// Only the 503 leaves the row waiting for another attempt.
TEST_F(WorkerTest, SendFailuresSettleTheRowByTheirKind) {
  // The server's detail is carried into the stored error for some kinds: a 409 with the detail
  // "gate" gives "company gate: gate", and a 422 with "bad type" gives "unsupported: bad type".
  const SendCase cases[] = {
      {401, R"({"detail":"no"})", BatchState::DeadLetter, "not authenticated",
       DispatchOutcome::Blocked},
      {409, R"({"detail":"gate"})", BatchState::DeadLetter, "company gate: gate",
       DispatchOutcome::Blocked},
      {403, R"({"detail":"other"})", BatchState::DeadLetter, "company mismatch: other",
       DispatchOutcome::Blocked},
      {413, R"({"detail":"big"})", BatchState::DeadLetter, "batch too large for the server",
       DispatchOutcome::Failed},
      {422, R"({"detail":"bad type"})", BatchState::DeadLetter, "unsupported: bad type",
       DispatchOutcome::Failed},
      {503, R"({"detail":"down"})", BatchState::Failed, "network error: ", DispatchOutcome::Retry},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const Uuid s = support::uuid_v7();
    world_.enqueue({world_.batch(s, 0, "vendor", ++n)});
    world_.cloud->refuse(fake::Refusal{
        .method = "POST", .path = "/api/tally/*/records", .status = c.status, .body = c.body});
    // Dispatching works on a row that has been claimed, and the claim counts as an attempt. Both
    // the call's success and the row count are checked before front() is used.
    auto claimed = world_.store->claim_due("12", test::kAcmeGuid, world_.clock->now(), 1);
    ASSERT_TRUE(claimed && claimed->size() == 1);
    const DispatchContext ctx{*world_.integrations, *world_.store, *world_.clock, test::kAcmeGuid,
                              world_.integration};
    EXPECT_EQ(dispatch_batch(ctx, claimed->front()), c.outcome);
    auto row = world_.rows(s).front();
    EXPECT_EQ(row.state, c.state);
    ASSERT_TRUE(row.last_error);
    EXPECT_TRUE(row.last_error->starts_with(c.last_error_prefix)) << *row.last_error;
    // This is the row's first attempt, so the delay is 2^1 = 2 seconds. Exact equality works
    // because nothing moves the test clock between the failure and this check.
    if (c.state == BatchState::Failed) {
      // Due again after 2^attempts seconds.
      EXPECT_EQ(row.next_attempt_at, world_.clock->now() + 2s);
    }
    (void)world_.store->mark_done(row.id);  // out of the next case's claims
  }
}

// Covers the limit on looks within one attempt and the limit on attempts for one row. The plan
// keeps the batch processing for 1000 looks, more than an attempt makes, so each attempt ends by
// timing out.
TEST_F(WorkerTest, APollThatNeverSettlesTimesOutAndTheFifthAttemptDeadLetters) {
  world_.cloud->set_dispatch_plan(fake::DispatchPlan{.processing_looks = 1000});
  const Uuid s = support::uuid_v7();
  world_.enqueue({world_.batch(s, 0, "account", 1)});
  const DispatchContext ctx{*world_.integrations, *world_.store, *world_.clock, test::kAcmeGuid,
                            world_.integration};
  test::ClockPump pump(world_.clock);
  for (std::uint32_t attempt = 1; attempt <= kDeadLetterAttempts; ++attempt) {
    // Moves past the retry delay so the row can be claimed again. With 2^attempts seconds, the
    // longest delay before the fifth attempt is 2^4 = 16 seconds, well under 60.
    world_.clock->advance(60s);
    auto claimed = world_.store->claim_due("12", test::kAcmeGuid, world_.clock->now(), 4);
    ASSERT_TRUE(claimed && claimed->size() == 1) << attempt;
    // Forgets the earlier attempts' requests, so the count below covers this attempt alone.
    world_.cloud->clear_calls();
    // The outcome is Retry even on the last attempt. That the row is finished shows only in its
    // state, checked below.
    EXPECT_EQ(dispatch_batch(ctx, claimed->front()), DispatchOutcome::Retry);
    EXPECT_EQ(world_.calls_to("GET", claimed->front().batch_key).size(), kMaxPolls);
    auto row = world_.rows(s).front();
    EXPECT_EQ(row.last_error, "network error: dispatch poll timed out");
    EXPECT_EQ(row.state,
              attempt < kDeadLetterAttempts ? BatchState::Failed : BatchState::DeadLetter);
  }
}

// A cancel can land after the batch was sent and before its final status is read. The dispatch
// then still runs to its end, but its closing write must leave the cancelled row as it is.
TEST_F(WorkerTest, ACancelWhileInFlightIsNotUndoneByTheSettlingWrite) {
  // Several processing looks guarantee that the dispatch sleeps at least once, which gives the
  // cancel a moment to land in.
  world_.cloud->set_dispatch_plan(fake::DispatchPlan{.processing_looks = 3});
  const Uuid s = support::uuid_v7();
  world_.enqueue({world_.batch(s, 0, "sales_invoice", 1)});
  auto claimed = world_.store->claim_due("12", test::kAcmeGuid, world_.clock->now(), 4);
  ASSERT_TRUE(claimed && claimed->size() == 1);
  const DispatchContext ctx{*world_.integrations, *world_.store, *world_.clock, test::kAcmeGuid,
                            world_.integration};
  std::thread dispatching(
      [&] { EXPECT_EQ(dispatch_batch(ctx, claimed->front()), DispatchOutcome::Done); });
  // Once a sleeper is registered the batch has been sent and is being followed, so the writes
  // below fall between two looks.
  ASSERT_TRUE(world_.clock->wait_for_sleepers(1));
  // The cancel command's writes, while the worker waits between looks.
  ASSERT_TRUE(world_.store->record_dispatch(claimed->front().id, "cancelled", {}, std::nullopt,
                                            std::nullopt));
  ASSERT_TRUE(world_.store->mark_failed(claimed->front().id, "Cancelled while sending",
                                        kSettleDelaySecs, true));
  {
    // The clock starts moving only after both cancel writes. Started earlier, it could let the
    // dispatch finish first, and the test would no longer cover the race.
    test::ClockPump pump(world_.clock);
    dispatching.join();
  }
  // The thread above expects Done, the server's verdict, while the row keeps the cancel's state,
  // status and message.
  auto row = world_.rows(s).front();
  EXPECT_EQ(row.state, BatchState::DeadLetter);
  EXPECT_EQ(row.dispatch_status, "cancelled");
  EXPECT_EQ(row.last_error, "Cancelled while sending");
}

// Runs one batch per final status and checks everything the row keeps from it: state, status,
// message, counts, errors and warnings. Anything but "completed" ends as Failed and not as Retry,
// since the server did give an answer.
TEST_F(WorkerTest, AFinalStatusSettlesTheRowWithTheServersVerdict) {
  // Only three fields are given, so the check on the stored warnings can show that absent ones are
  // written as null.
  const Json warning = {{"external_id", "vendor-1-0"},
                        {"code", "registered_missing_gstin"},
                        {"message", "Registered, but no valid GSTIN"}};
  // One final status and the row it must leave. An empty last_error means the row must hold no
  // error at all, and errors is the number of entries in the stored list, which can differ from
  // the failed count.
  struct Case {
    const char* what;
    fake::DispatchPlan plan;
    BatchState state;
    const char* status;
    std::optional<std::string> last_error;
    Json counts;  // created, updated, skipped, failed, deleted
    std::size_t errors;
  };
  // The two partial cases differ only in whether the server sent a message: if it did, that text
  // is stored as it stands, otherwise a default is used. In each case the counts add up to the
  // batch's two records. The failed case counts two failures yet lists no errors.
  const Case cases[] = {
      {"completed",
       {.outcome = "completed", .warnings = {warning}},
       BatchState::Done,
       "completed",
       std::nullopt,
       Json::array({2, 0, 0, 0, 0}),
       0},
      {"partial with the server's message",
       {.outcome = "partial", .error_message = "1 of 2 refused"},
       BatchState::Failed,
       "partial",
       "1 of 2 refused",
       Json::array({1, 0, 0, 1, 0}),
       1},
      {"partial",
       {.outcome = "partial"},
       BatchState::Failed,
       "partial",
       "Some records failed \u2014 see the errors below.",
       Json::array({1, 0, 0, 1, 0}),
       1},
      {"failed",
       {.outcome = "failed"},
       BatchState::Failed,
       "failed",
       "Server marked this batch failed.",
       Json::array({0, 0, 0, 2, 0}),
       0},
      {"skipped",
       {.outcome = "skipped"},
       BatchState::Failed,
       "skipped",
       "Server accepted the batch but didn't dispatch it downstream (ingest dispatch not "
       "configured).",
       Json::array({0, 0, 2, 0, 0}),
       0},
  };
  test::ClockPump pump(world_.clock);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_.cloud->set_dispatch_plan(c.plan);
    const Uuid s = support::uuid_v7();
    world_.enqueue({world_.batch(s, 0, "vendor", ++n)});
    auto claimed = world_.store->claim_due("12", test::kAcmeGuid, world_.clock->now(), 1);
    ASSERT_TRUE(claimed && claimed->size() == 1);
    const DispatchContext ctx{*world_.integrations, *world_.store, *world_.clock, test::kAcmeGuid,
                              world_.integration};
    EXPECT_EQ(dispatch_batch(ctx, claimed->front()),
              c.state == BatchState::Done ? DispatchOutcome::Done : DispatchOutcome::Failed);
    const auto row = world_.rows(s).front();
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.dispatch_status, c.status);
    EXPECT_EQ(row.last_error, c.last_error);
    EXPECT_EQ(
        Json::array({row.c_created, row.c_updated, row.c_skipped, row.c_failed, row.c_deleted}),
        c.counts);
    // The errors as the report reads them: the record's GUID and the server's reason, in order.
    ASSERT_TRUE(row.errors_json);
    // The list is stored even when there is nothing in it, so a completed batch must parse to an
    // empty array and not lack the column.
    const auto errors = Json::parse(*row.errors_json);
    ASSERT_EQ(errors.size(), c.errors);
    for (const auto& e : errors) {
      // The id is built from the batch number: the first partial case runs with n = 2, so its
      // rejected record is "vendor-2-0".
      EXPECT_EQ(e, (Json{{"external_id", "vendor-" + std::to_string(n) + "-0"},
                         {"message", "rejected by the fake integrations service"}}));
    }
    // Unlike the errors, warnings leave the column unset when there are none.
    if (c.plan.warnings.empty()) {
      EXPECT_FALSE(row.warnings_json);
    } else {
      ASSERT_TRUE(row.warnings_json);
      EXPECT_EQ(Json::parse(*row.warnings_json),
                Json::array({Json{{"resource_type", nullptr},
                                  {"external_id", "vendor-1-0"},
                                  {"name", nullptr},
                                  {"code", "registered_missing_gstin"},
                                  {"registration_type", nullptr},
                                  {"message", "Registered, but no valid GSTIN"}}}));
    }
    // The pump keeps moving the clock after the row is written, so now() is already later than the
    // time the delay was counted from. The five minutes absorb that drift.
    if (c.state == BatchState::Failed) {
      // Not retried by itself: only the user's retry takes it again.
      EXPECT_GE(row.next_attempt_at, world_.clock->now() + std::chrono::seconds(kSettleDelaySecs) -
                                         std::chrono::minutes(5));
    }
  }
}

// How a session's two earlier batches ended, and the closing event and watermarks that must
// follow. An empty mark means that watermark must not be written.
struct OutcomeCase {
  const char* what;
  // How the session's master ("client") and voucher ("sales_invoice") batches ended; "done" or
  // the last error of a dead-lettered batch, with "coming_soon" as its dispatch status when so.
  const char* master;
  const char* voucher;
  const char* event;
  std::optional<std::string> master_mark;
  std::optional<std::string> voucher_mark;
};

// Masters and vouchers advance separately: a failure on one side holds back its own watermark and
// not the other's. Either failure makes the session end as sync_failed. Vouchers marked
// "coming_soon" are dead letters too, yet they count as settled, so the session completes and the
// voucher mark still moves to 31.
TEST_F(WorkerTest, ASettledSessionEndsAndAdvancesByWhatItsBatchesShow) {
  const OutcomeCase cases[] = {
      {"all done", "done", "done", "sync_completed", "7", "31"},
      {"vouchers not accepted yet", "done", "coming_soon", "sync_completed", "7", "31"},
      {"a refused caller", "not authenticated", "done", "sync_failed", std::nullopt, "31"},
      {"vouchers out of attempts", "done", "network error: down", "sync_failed", "7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case wrote. The second case leaves the master mark at 7, for
    // example, and the third expects none.
    for (const char* key : {"push.local_wm.0b6c8d9e.master", "push.local_wm.0b6c8d9e.voucher"}) {
      (void)world_.real_vault->remove(key);
    }
    const Uuid s = support::uuid_v7();
    auto master = world_.batch(s, 0, "client", 1, 2, 5);
    auto voucher = world_.batch(s, 1, "sales_invoice", 1, 2, 20);
    auto last =
        world_.batch(s, 2, "client", 2, 1, 7);  // sent by the worker: it settles the session
    world_.enqueue({master, voucher, last});
    // Puts a batch into its final state straight through the store, without a request. For
    // "coming_soon" the dispatch status is recorded as well as the error, because a plain dead
    // letter would count as a failure.
    const auto end = [&](const ports::NewPushBatch& b, std::string_view how) {
      if (how == "done") {
        ASSERT_TRUE(world_.store->mark_done(b.id));
        return;
      }
      if (how == "coming_soon") {
        ASSERT_TRUE(world_.store->record_dispatch(b.id, "coming_soon", ports::Counts{}, "[]",
                                                  std::nullopt));
      }
      ASSERT_TRUE(world_.store->mark_failed(b.id, std::string(how), kSettleDelaySecs, true));
    };
    end(master, c.master);
    end(voucher, c.voucher);
    marks(s, 7, 31);
    drain();
    EXPECT_EQ(world_.rows(s)[2].state, BatchState::Done);
    auto json = events_->json();
    ASSERT_FALSE(json.empty());
    // The same event bus serves all the cases, so the last event is the one to read, and its
    // operation id ties it to this session.
    EXPECT_EQ(json.back()["type"], c.event);
    EXPECT_EQ(json.back()["operation_id"], s.to_string());
    if (std::string_view(c.event) == "sync_failed") {
      EXPECT_EQ(json.back()["error_code"], "VQ-PUSH-FAILURES");
    }
    EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.master"), c.master_mark);
    EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.voucher"), c.voucher_mark);
  }
}

// Three batches the worker can settle by itself: a type it does not send, a payload that has been
// pruned, and a key queued under another binding. Each becomes a dead letter with a status that
// says why, and no records request is made.
TEST_F(WorkerTest, LocalVerdictsNeedNoRequest) {
  const Uuid s = support::uuid_v7();
  auto unknown = world_.batch(s, 0, "payroll", 1);
  auto pruned = world_.batch(s, 1, "client", 2);
  pruned.records_json = "";
  auto foreign = world_.batch(s, 2, "client", 3);
  foreign.batch_key = "tally-beta-gui-client-client-003-2";  // queued under another binding
  world_.enqueue({unknown, pruned, foreign});
  drain();
  EXPECT_TRUE(world_.calls_to("POST", "/records").empty());
  auto rows = world_.rows(s);
  EXPECT_EQ(rows[0].dispatch_status, "coming_soon");
  EXPECT_EQ(rows[0].last_error, "coming_soon");
  EXPECT_EQ(rows[1].dispatch_status, "superseded");
  EXPECT_EQ(rows[1].last_error, "superseded by a newer sync (payload pruned)");
  EXPECT_EQ(rows[2].dispatch_status, "superseded");
  for (const auto& r : rows) EXPECT_EQ(r.state, BatchState::DeadLetter);
}

// The stored list of unsupported types is brought up to date from how a session's batches ended.
// One refused batch keeps its type on the list even if another batch of that type is done, while a
// type with no refusal comes off it.
TEST_F(WorkerTest, ATypeIsAcceptedAgainOnlyWhenNoneOfItsBatchesIsRefused) {
  // Both types start out as unsupported, so the test can see one stay and the other leave.
  world_.put("push.unsupported_rts.0b6c8d9e", R"(["credit_note","debit_note"])");
  world_.cloud->set_unsupported_resource_types({"credit_note"});
  const Uuid s = support::uuid_v7();
  // credit_note: one batch done (before the server began refusing), one refused.
  auto done_credit = world_.batch(s, 0, "credit_note", 1);
  world_.enqueue(
      {done_credit, world_.batch(s, 1, "credit_note", 2), world_.batch(s, 2, "debit_note", 1)});
  // Settled before the worker runs, so this batch is not sent and cannot be refused. It leaves
  // credit_note with one success and one refusal in the same session.
  ASSERT_TRUE(world_.store->mark_done(done_credit.id));
  drain();

  auto list = world_.stored("push.unsupported_rts.0b6c8d9e");
  ASSERT_TRUE(list);
  // Compared as parsed JSON, so the spacing of the stored text does not matter.
  EXPECT_EQ(Json::parse(*list), Json::parse(R"(["credit_note"])"));
  // debit_note came back: a backfill is due.
  EXPECT_EQ(world_.stored("push.backfill_due.0b6c8d9e"), "1");
  // The refused batch's records never reached the cloud: the session ends with failures.
  auto json = events_->json();
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back()["type"], "sync_failed");
  EXPECT_EQ(json.back()["error_code"], "VQ-PUSH-FAILURES");
}

// Six batches, two of them claimed and then abandoned. Recovery must put those two back, or they
// would stay in flight and the session could never finish.
TEST_F(WorkerTest, ProgressWhileASessionIsOpenAndRecoveryOfOrphans) {
  const Uuid s = support::uuid_v7();
  std::vector<ports::NewPushBatch> batches;
  for (int i = 0; i < 6; ++i) batches.push_back(world_.batch(s, i, "journal_entry", i + 1));
  world_.enqueue(batches);
  // Two batches were in flight when an earlier run ended.
  auto orphans = world_.store->claim_due("12", test::kAcmeGuid, world_.clock->now(), 2);
  ASSERT_TRUE(orphans && orphans->size() == 2);
  // Capturing has to begin before recover() is called, since the warning is logged during that
  // call.
  test::LogCapture logs;
  worker_->recover();
  auto warned = logs.with_message("recovered orphaned in-flight batches at startup");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["fields"]["requeued"], 2);
  {
    test::ClockPump pump(world_.clock);
    worker_->cycle();
  }
  // One cycle settles four of the six batches. The session is still open, so it reports progress,
  // 4 of 6, and no closing event yet.
  auto json = events_->json();
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["type"], "sync_progressed");
  EXPECT_EQ(json[0]["done"], 4);
  EXPECT_EQ(json[0]["total"], 6);
  // The last two batches settle here, and only then does the session end.
  drain();
  EXPECT_EQ(events_->json().back()["type"], "sync_completed");
}

// With the company id gone from the vault the binding is incomplete. The worker must notice this
// before it claims: the row stays pending with no attempt counted, so waiting for the binding does
// not use up its retries.
TEST_F(WorkerTest, AnIncompleteBindingWaitsWithoutClaiming) {
  const Uuid s = support::uuid_v7();
  world_.enqueue({world_.batch(s, 0, "client", 1)});
  (void)world_.real_vault->remove("tally.vq_company_id");
  EXPECT_EQ(worker_->cycle(), kWaitBindingIncomplete);
  EXPECT_EQ(world_.rows(s)[0].state, BatchState::Pending);
  EXPECT_EQ(world_.rows(s)[0].attempts, 0u);
}

}  // namespace
}  // namespace vq::app::push
