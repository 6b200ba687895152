// Writing and claiming the queue: inserts, sessions as a unit, the claim's due rules and limits,
// the start-up reset, and the per-batch results.

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "sqlite/fixture.hpp"

namespace vq::sqlite::testing {
namespace {

using namespace std::chrono;
using ports::BatchState;

// Common ground for the queue tests, which drive the repository through its own calls and then
// look at the rows with plain SQL. A batch is built by session(), stored by an insert or enqueue,
// taken by claim(), and settled by a mark call. claim() is not a read: it moves rows to in flight
// and counts an attempt, so the order of claims within a test is part of what is tested. Time
// moves only when a test advances the clock or passes its own time to claim_due.
class QueueTest : public StoreTest {
 protected:
  // Builds the batches without storing them: one fresh session id, seq 0 to n-1, the same record
  // total for each. session(3) gives seqs 0, 1 and 2.
  std::vector<ports::NewPushBatch> session(int n, std::uint32_t total = 1) {
    auto sid = support::uuid_v7();
    std::vector<ports::NewPushBatch> out;
    for (int i = 0; i < n; ++i) out.push_back(new_batch(sid, i, total));
    return out;
  }
  // Claims at the clock's present time for the usual company and GUID. A store error is reported
  // as a failed expectation and then read as an empty list, so a test that expects nothing to be
  // claimed still fails on an error.
  std::vector<ports::PushBatch> claim(std::size_t limit = 4) {
    auto r = repo_->claim_due(kCompany, kGuid, clock_->now(), limit);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<ports::PushBatch>{};
  }
  // Sorted, so the tests state which batches a claim took and leave open the order in which it
  // returned them.
  static std::vector<std::int64_t> seqs(std::vector<ports::PushBatch> v) {
    std::vector<std::int64_t> out;
    for (auto& b : v) out.push_back(b.seq);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The column text goes into the statement as it is. SQL NULL comes back as the word NULL and
  // empty text as an empty string, which lets the tests tell the two apart.
  std::string col(const support::Uuid& id, const std::string& column) {
    return scalar("SELECT " + column + " FROM tally_push_batch WHERE id = '" + id.to_string() +
                  "'");
  }
};

TEST_F(QueueTest, InsertStoresTheValuesAndStampsTheRest) {
  auto b = new_batch(support::uuid_v7(), 3, 12);
  ASSERT_TRUE(repo_->insert_batch(b, kCompany));
  auto rows = *repo_->list_session(b.session_id);
  // Must stop the test when it fails, because rows[0] below needs a row to be there.
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r.id, b.id);
  EXPECT_EQ(r.session_id, b.session_id);
  EXPECT_EQ(r.resource_type, b.resource_type);
  EXPECT_EQ(r.batch_key, b.batch_key);
  EXPECT_EQ(r.state, BatchState::Pending);
  EXPECT_EQ(r.attempts, 0u);
  EXPECT_EQ(r.seq, 3);
  EXPECT_EQ(r.total_records, 12u);
  EXPECT_EQ(r.max_alterid, 103);
  EXPECT_EQ(r.records_json, b.records_json);
  // Any one of these four holding a value, even an empty text, fails the check: a new batch has no
  // result of any kind yet.
  EXPECT_FALSE(r.dispatch_status || r.errors_json || r.last_error || r.warnings_json);
  EXPECT_EQ(r.created_at, clock_->now());
  // The first attempt is set to the moment of the insert, so a new batch can be claimed at once.
  EXPECT_EQ(r.next_attempt_at, clock_->now());
  EXPECT_EQ(col(b.id, "updated_at"), format_db_time(clock_->now()));
  EXPECT_EQ(col(b.id, "vq_company_id"), "42");
  EXPECT_EQ(col(b.id, "id"), b.id.to_string()) << "hyphenated lower-case";
}

// A batch is a duplicate when its session and batch key are already stored. The second insert
// succeeds but writes nothing: the id, state, records and missing company of the first row all
// stay.
TEST_F(QueueTest, SameKeyInSessionIsSkippedAndEmptyCompanyIsNull) {
  auto b = new_batch(support::uuid_v7(), 0);
  ASSERT_TRUE(repo_->insert_batch(b, ""));
  EXPECT_EQ(col(b.id, "vq_company_id"), "NULL");
  // Moves the row off its initial state, so that an insert which overwrote it would show up as
  // pending again. The delay of 0 keeps it due for the claim at the end.
  ASSERT_TRUE(repo_->mark_failed(b.id, "x", 0, false));
  auto again = b;
  // With a new row id, only the session and key are left to clash. A repeated row id under another
  // key is an error instead, as the next test shows.
  again.id = support::uuid_v7();
  again.records_json = "[\"other\"]";
  ASSERT_TRUE(repo_->insert_batch(again, kCompany));
  auto rows = *repo_->list_session(b.session_id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, b.id);
  EXPECT_EQ(rows[0].state, BatchState::Failed);
  EXPECT_EQ(rows[0].records_json, b.records_json);
  // Without a company the batch is claimed through its key's GUID prefix only.
  EXPECT_EQ(repo_->claim_due("7", "ffffffff-x", clock_->now(), 4)->size(), 0u);
  // The row still has no company, although the skipped insert named one.
  EXPECT_EQ(claim().size(), 1u);
}

TEST_F(QueueTest, EnqueueIsAllOrNothing) {
  auto existing = new_batch(support::uuid_v7(), 0, 1, "tally-1a2b3c4d-other");
  ASSERT_TRUE(repo_->insert_batch(existing, kCompany));
  auto s = session(3);
  // The clash sits in the last batch on purpose: the first two have gone through by the time it is
  // met, so the count of 1 below proves that they were rolled back.
  s[2].id = existing.id;  // duplicate row id under another key
  auto r = repo_->enqueue_batches(s, kCompany);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreError::Database);
  EXPECT_NE(r.error().message.find("UNIQUE constraint failed"), std::string::npos)
      << r.error().message;
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch"), "1");

  s[2].id = support::uuid_v7();
  // The first two batches go in with the same ids as before, which works only because the failed
  // call left nothing behind.
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  EXPECT_EQ(repo_->list_session(s[0].session_id)->size(), 3u);
  EXPECT_EQ(scalar("SELECT count(DISTINCT created_at) FROM tally_push_batch WHERE session_id = '" +
                   s[0].session_id.to_string() + "'"),
            "1");
  // An empty list is a success that stores nothing.
  ASSERT_TRUE(repo_->enqueue_batches({}, kCompany));
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany)) << "re-enqueueing a session changes nothing";
  // Four rows are the one stored first plus the three of the session; the repeated enqueue added
  // none.
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch"), "4");
}

TEST_F(QueueTest, ClaimTakesLowestSeqUpToTheLimit) {
  ASSERT_TRUE(repo_->enqueue_batches(session(5), kCompany));
  // A limit of zero must neither return a batch nor mark one as taken; the count of pending rows
  // below checks the second half.
  EXPECT_TRUE(claim(0).empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch WHERE state = 'pending'"), "5");
  auto first = claim(4);
  EXPECT_EQ(seqs(first), (std::vector<std::int64_t>{0, 1, 2, 3}));
  for (const auto& b : first) {
    EXPECT_EQ(b.state, BatchState::InFlight);
    // The claim itself raises the count, and the batch it returns already carries the new value.
    EXPECT_EQ(b.attempts, 1u);
    EXPECT_EQ(col(b.id, "updated_at"), format_db_time(clock_->now()));
  }
  // Five batches less the four taken leave seq 4, a claim smaller than its limit.
  EXPECT_EQ(seqs(claim(4)), (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(claim(4).empty());
  // The largest limit a caller can pass is accepted. All five batches are freshly in flight by
  // now, so there is nothing to return.
  EXPECT_EQ(repo_->claim_due(kCompany, kGuid, clock_->now(), SIZE_MAX)->size(), 0u);
}

TEST_F(QueueTest, DueRulesForFailedAndStaleInFlight) {
  auto s = session(3);
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  // Claims all three at the starting time, call it T. The times below count from there.
  ASSERT_EQ(claim(3).size(), 3u);
  // s[0]: failed, due in one second; s[1]: failed, due now; s[2]: in flight.
  ASSERT_TRUE(repo_->mark_failed(s[0].id, "later", 1, false));
  // A delay of 0 makes s[1] due at T itself, while s[0] has to wait until T+1s. The claim below
  // therefore takes seq 1 alone.
  ASSERT_TRUE(repo_->mark_failed(s[1].id, "now", 0, false));
  EXPECT_EQ(seqs(claim()), (std::vector<std::int64_t>{1}));
  clock_->advance(1s);
  // Due means at or before the present time: s[0] is taken at exactly T+1s. This also restarts its
  // ten minutes, which matters below.
  EXPECT_EQ(seqs(claim()), (std::vector<std::int64_t>{0}));

  // In flight: claimed again once silent for exactly ten minutes, not a second before.
  const auto claimed_at = clock_->now() - 1s;  // s[2] was claimed before the advance
  // Asks at T+d by passing the time in, without moving the clock. A call that finds something
  // changes the rows, so the empty check at 9:59 has to come before the one at 10:00.
  auto at = [&](nanoseconds d) {
    return repo_->claim_due(kCompany, kGuid, claimed_at + d, 4).value();
  };
  EXPECT_TRUE(at(minutes(9) + seconds(59)).empty());
  // At T+10min s[1] and s[2] have been silent for ten minutes. s[0] was claimed one second later,
  // so it has 9:59 behind it and is left out.
  auto stale = at(minutes(10));  // s[1] and s[2] were both last claimed then
  ASSERT_EQ(stale.size(), 2u);
  for (const auto& b : stale) {
    // s[2] was claimed at T and again now, which makes two attempts. s[1] has had one claim more,
    // so only its id is checked.
    if (b.id == s[2].id)
      EXPECT_EQ(b.attempts, 2u);
    else
      EXPECT_EQ(b.id, s[1].id);
  }
}

TEST_F(QueueTest, DoneAndDeadLetterAreNeverClaimed) {
  auto s = session(2);
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  ASSERT_TRUE(repo_->mark_done(s[0].id));
  // A delay of 0 with the last argument true gives the dead-letter state. No waiting time is left
  // that could hold the batch back, so the state alone must do it.
  ASSERT_TRUE(repo_->mark_failed(s[1].id, "superseded by a newer sync", 0, true));
  // Far beyond the ten minutes after which a batch in flight is claimed again.
  clock_->advance(hours(24 * 400));
  EXPECT_TRUE(claim().empty());
  EXPECT_EQ(col(s[1].id, "state"), "dead_letter");
}

// The two rows pull the rule both ways: the first has the right company and a foreign key, the
// second the right key and a foreign company. The stored company decides in both cases.
TEST_F(QueueTest, OtherCompaniesAreNeverClaimed) {
  auto mine = new_batch(support::uuid_v7(), 0, 1, "tally-99999999-a");  // other GUID, same company
  auto theirs = new_batch(support::uuid_v7(), 0, 1, "tally-1a2b3c4d-a");
  ASSERT_TRUE(repo_->insert_batch(mine, kCompany));
  ASSERT_TRUE(repo_->insert_batch(theirs, "43"));
  auto got = claim();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, mine.id);
}

// Rows with the company id and rows found through the batch-key prefix are claimed together,
// lowest seq first across both, up to the count.
TEST_F(QueueTest, ClaimTakesTheLowestSeqOfBothBranchesOfTheScope) {
  auto sid = support::uuid_v7();
  // These rows are in scope through their company id.
  for (std::int64_t seq : {5, 6, 7})
    ASSERT_TRUE(repo_->insert_batch(new_batch(sid, seq), kCompany));
  auto legacy = support::uuid_v7();
  // These have no company and are found through the key, whose upper case must not matter. The seq
  // is part of the key because a repeated key within a session would be skipped.
  for (std::int64_t seq : {0, 8}) {
    ASSERT_TRUE(repo_->insert_batch(
        new_batch(legacy, seq, 1, "TALLY-1A2B3C4D-k" + std::to_string(seq)), ""));
  }
  // Seqs 1 and 2 belong to others: one has no company and a foreign GUID, the next has a foreign
  // company. Both are lower than 5, so a scope that let them in would claim them early.
  ASSERT_TRUE(repo_->insert_batch(new_batch(support::uuid_v7(), 1, 1, "tally-99999999-x"), ""));
  ASSERT_TRUE(repo_->insert_batch(new_batch(support::uuid_v7(), 2), "43"));
  // Seq 0 comes from the key branch, 5 and 6 from the company branch. The limit of 3 holds for the
  // two together, not for each one.
  EXPECT_EQ(seqs(claim(3)), (std::vector<std::int64_t>{0, 5, 6}));
  EXPECT_EQ(seqs(claim(3)), (std::vector<std::int64_t>{7, 8}));
  EXPECT_TRUE(claim(3).empty());
  EXPECT_EQ(scalar("SELECT group_concat(seq) FROM (SELECT seq FROM tally_push_batch WHERE state = "
                   "'pending' ORDER BY seq)"),
            "1,2");
}

// The reset takes a cutoff time and no company, so it reaches the batches of 42 and 43 alike.
TEST_F(QueueTest, ResetPutsEveryInFlightBatchBack) {
  auto a = session(2);
  auto b = new_batch(support::uuid_v7(), 0, 1, "tally-77777777-x");
  ASSERT_TRUE(repo_->enqueue_batches(a, kCompany));
  ASSERT_TRUE(repo_->insert_batch(b, "43"));
  ASSERT_EQ(claim().size(), 2u);
  ASSERT_EQ(repo_->claim_due("43", "77777777", clock_->now(), 4)->size(), 1u);
  clock_->advance(5s);
  // The claims are five seconds old and this cutoff lies ten seconds back, so no batch is older
  // than it.
  EXPECT_EQ(repo_->reset_stale_in_flight(clock_->now() - 10s).value(), 0u)
      << "nothing changed before the cutoff";
  EXPECT_EQ(repo_->reset_stale_in_flight(clock_->now()).value(), 3u);
  // One attempt for each of the three batches remains: the reset changes the state without taking
  // back the attempt.
  EXPECT_EQ(scalar("SELECT group_concat(DISTINCT state) || ':' || sum(attempts) FROM "
                   "tally_push_batch"),
            "pending:3");
  // The clock has moved five seconds since the inserts, so this time can only have been written by
  // the reset.
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch WHERE next_attempt_at = '" +
                   format_db_time(clock_->now()) + "'"),
            "3");
  // Two and not three, since the third batch belongs to company 43.
  EXPECT_EQ(claim().size(), 2u) << "due at once";
  EXPECT_EQ(repo_->reset_stale_in_flight(clock_->now() - 1h).value(), 0u);
}

TEST_F(QueueTest, MarkFailedStoresStateErrorAndNextAttempt) {
  auto s = session(2);
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  ASSERT_EQ(claim().size(), 2u);
  ASSERT_TRUE(repo_->mark_failed(s[0].id, "HTTP 500: boom", 8, false));
  EXPECT_EQ(col(s[0].id, "state"), "failed");
  EXPECT_EQ(col(s[0].id, "last_error"), "HTTP 500: boom");
  // The delay is counted in seconds from the clock's present time.
  EXPECT_EQ(col(s[0].id, "next_attempt_at"), format_db_time(clock_->now() + 8s));
  // Still 1, because attempts are counted by the claim and not by the failure.
  EXPECT_EQ(col(s[0].id, "attempts"), "1");
  ASSERT_TRUE(repo_->mark_failed(s[1].id, "gave up", 0, true));
  EXPECT_EQ(col(s[1].id, "state"), "dead_letter");
  // Exactly the delay, so the batch is due at the first possible moment. The dead-letter batch had
  // no delay at all and still stays out.
  clock_->advance(8s);
  auto again = claim();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, s[0].id);
  // Claiming a batch again keeps the error of its last attempt.
  EXPECT_EQ(again[0].last_error, "HTTP 500: boom");
}

TEST_F(QueueTest, RecordDispatchAndUpdateRecords) {
  auto s = session(1);
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  // Sets the present time apart from the insert time, so that the check of updated_at proves a new
  // stamp.
  clock_->advance(3s);
  // The last count, 2^64-1, does not fit SQLite's signed 64-bit integer, whose largest value is
  // 2^63-1.
  ports::Counts counts{1, 2, 3, 4, UINT64_MAX};
  ASSERT_TRUE(repo_->record_dispatch(s[0].id, "partial", counts, "[{\"e\":1}]", std::nullopt));
  auto b = repo_->list_session(s[0].session_id)->at(0);
  EXPECT_EQ(b.dispatch_status, "partial");
  EXPECT_EQ(b.c_created, 1);
  EXPECT_EQ(b.c_updated, 2);
  EXPECT_EQ(b.c_skipped, 3);
  EXPECT_EQ(b.c_failed, 4);
  EXPECT_EQ(b.c_deleted, INT64_MAX) << "clamped to the largest signed value";
  EXPECT_EQ(b.errors_json, "[{\"e\":1}]");
  EXPECT_EQ(b.warnings_json, std::nullopt);
  // Recording a result does not settle the batch; its state changes through the mark calls.
  EXPECT_EQ(b.state, BatchState::Pending);
  EXPECT_EQ(col(s[0].id, "updated_at"), format_db_time(clock_->now()));

  // A second result replaces the first as a whole: errors without a value clear the stored ones
  // instead of keeping them.
  ASSERT_TRUE(repo_->record_dispatch(s[0].id, "", {}, std::nullopt, "[\"w\"]"));
  EXPECT_EQ(col(s[0].id, "dispatch_status"), "") << "empty text, not NULL";
  EXPECT_EQ(col(s[0].id, "errors_json"), "NULL");
  EXPECT_EQ(col(s[0].id, "warnings_json"), "[\"w\"]");

  ASSERT_TRUE(repo_->update_records(s[0].id, "[1,2]", 999));
  b = repo_->list_session(s[0].session_id)->at(0);
  EXPECT_EQ(b.records_json, "[1,2]");
  EXPECT_EQ(b.max_alterid, 999);
  // The new text holds two entries, yet the total stays as inserted: update_records writes the
  // records and the highest alterid and leaves the total alone.
  EXPECT_EQ(b.total_records, 1u);
}

// Text that is not UTF-8 could never be read back (a row with it fails every claim and listing
// that meets it): such writes are refused and leave the queue as it was; an error message is
// stored with U+FFFD in place of its bad bytes.
TEST_F(QueueTest, TextThatCouldNotBeReadBackIsNeverStored) {
  auto s = session(2);
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  // In UTF-8 the byte E9 opens a sequence of three bytes, but a quote follows it, so the text is
  // invalid.
  const std::string bad = "[\"caf\xe9\"]";
  // Snapshot of the queue as one string. The ifnull calls are needed because joining NULL with ||
  // gives NULL, and group_concat skips such a row, which would hide a change in it.
  const std::string before = scalar(
      "SELECT group_concat(id || state || records_json || updated_at || "
      "ifnull(dispatch_status,'-') || ifnull(errors_json,'-') || ifnull(warnings_json,'-')) FROM "
      "tally_push_batch");
  // Puts the bad text into one field: 0 is the records, 1 the batch key, anything else the
  // resource type. Each batch gets its own session, so it cannot be skipped as a duplicate.
  auto bad_batch = [&](int field) {
    auto b = new_batch(support::uuid_v7(), 0);
    (field == 0 ? b.records_json : field == 1 ? b.batch_key : b.resource_type) = bad;
    return b;
  };
  struct Case {
    const char* what;
    // Held back as a function so that the loop can move the clock before each write.
    std::function<std::expected<void, StoreError>()> write;
    const char* column;
  };
  const Case cases[] = {
      {"insert, records", [&] { return repo_->insert_batch(bad_batch(0), kCompany); },
       "records_json"},
      {"insert, batch key", [&] { return repo_->insert_batch(bad_batch(1), kCompany); },
       "batch_key"},
      {"insert, resource type", [&] { return repo_->insert_batch(bad_batch(2), kCompany); },
       "resource_type"},
      {"enqueue, last batch",
       [&] {
         // The bad batch comes last, so the two good ones before it must not stay in the queue
         // either.
         auto more = session(3);
         more[2].records_json = bad;
         return repo_->enqueue_batches(more, kCompany);
       },
       "records_json"},
      {"update records", [&] { return repo_->update_records(s[0].id, bad, 7); }, "records_json"},
      {"dispatch status",
       [&] { return repo_->record_dispatch(s[0].id, bad, {}, std::nullopt, std::nullopt); },
       "dispatch_status"},
      {"errors", [&] { return repo_->record_dispatch(s[0].id, "partial", {}, bad, std::nullopt); },
       "errors_json"},
      {"warnings", [&] { return repo_->record_dispatch(s[0].id, "partial", {}, "[]", bad); },
       "warnings_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this step a refused write that still stamped updated_at would leave the same text
    // and go unnoticed.
    clock_->advance(1s);
    auto r = c.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              (StoreError{StoreError::Database, std::string(c.column) + " is not UTF-8 text"}));
  }
  EXPECT_EQ(scalar("SELECT group_concat(id || state || records_json || updated_at || "
                   "ifnull(dispatch_status,'-') || ifnull(errors_json,'-') || "
                   "ifnull(warnings_json,'-')) FROM tally_push_batch"),
            before);

  // An error message is repaired where the other texts are refused, so the failure is still
  // recorded. The one byte FF becomes the three bytes EF BF BD, which are U+FFFD in UTF-8.
  ASSERT_TRUE(repo_->mark_failed(s[1].id, "HTTP 502: \xff bad gateway", 0, false));
  EXPECT_EQ(col(s[1].id, "last_error"), "HTTP 502: \xef\xbf\xbd bad gateway");
  auto listed = repo_->list_session(s[0].session_id);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(claim().size(), 2u) << "every row still reads";
}

// An id without a row is no error for these four calls, so their success does not tell a caller
// that a row was changed.
TEST_F(QueueTest, UnknownIdsChangeNothingAndSucceed) {
  ASSERT_TRUE(repo_->enqueue_batches(session(1), kCompany));
  const std::string before = scalar(
      "SELECT group_concat(state || updated_at || records_json || ifnull(dispatch_status,'-')) "
      "FROM tally_push_batch");
  auto nobody = support::uuid_v7();
  EXPECT_TRUE(repo_->mark_done(nobody));
  EXPECT_TRUE(repo_->mark_failed(nobody, "x", 1, true));
  EXPECT_TRUE(repo_->record_dispatch(nobody, "completed", {}, std::nullopt, std::nullopt));
  EXPECT_TRUE(repo_->update_records(nobody, "[]", 1));
  EXPECT_EQ(scalar("SELECT group_concat(state || updated_at || records_json || "
                   "ifnull(dispatch_status,'-')) FROM tally_push_batch"),
            before);
}

// Many threads claiming at once: every batch is handed out exactly once.
TEST_F(QueueTest, ConcurrentClaimsNeverHandOutABatchTwice) {
  // With at most 3 batches a claim, emptying the queue takes at least 134 successful claims spread
  // over eight threads.
  constexpr int kBatches = 400;
  ASSERT_TRUE(repo_->enqueue_batches(session(kBatches), kCompany));
  std::mutex mu;
  std::vector<support::Uuid> got;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        // Runs outside the lock, so that the claims of different threads really overlap; the mutex
        // guards only the list of results.
        auto r = repo_->claim_due(kCompany, kGuid, clock_->now(), 3);
        if (!r) {
          // Counted here and checked after the join. The thread also ends, so a lasting error
          // cannot keep it looping.
          ++failures;
          return;
        }
        // An empty claim ends the thread. Nothing is put back during the test, and the clock
        // stands still, so no batch becomes stale.
        if (r->empty()) return;
        std::lock_guard lock(mu);
        for (auto& b : *r) got.push_back(b.id);
      }
    });
  }
  // The joins must come first: the list is read below without the lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<support::Uuid> unique(got.begin(), got.end());
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kBatches));
  // The total shows that no batch was lost, and the equal size of the set that none was handed out
  // twice.
  EXPECT_EQ(unique.size(), got.size());
  EXPECT_EQ(
      scalar("SELECT count(*) FROM tally_push_batch WHERE state = 'in_flight' AND attempts = 1"),
      std::to_string(kBatches));
}

// The default body of the port stores one batch at a time and stops at the first failure.
TEST(PushStoreDefaults, EnqueueThroughInsertStopsAtFirstFailure) {
  // Overrides insert_batch alone, so that the other calls below run the bodies it inherits. The
  // seq is noted before the failure is returned, which makes the failing batch visible too.
  struct Recording : BarePushStore {
    std::vector<std::int64_t> seen;
    std::expected<void, StoreError> insert_batch(const ports::NewPushBatch& b,
                                                 const std::string&) override {
      seen.push_back(b.seq);
      if (b.seq == 1) return std::unexpected(StoreError{StoreError::Database, "full"});
      return {};
    }
  } store;
  auto sid = support::uuid_v7();
  EXPECT_TRUE(store.enqueue_batches({}, "1"));
  EXPECT_TRUE(store.seen.empty());
  auto r = store.enqueue_batches({new_batch(sid, 0), new_batch(sid, 1), new_batch(sid, 2)}, "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "database error: full");
  // Seq 0 was stored, 1 failed and 2 was not tried. Nothing takes seq 0 back, unlike the
  // repository's own enqueue.
  EXPECT_EQ(store.seen, (std::vector<std::int64_t>{0, 1}));
  // What a store that does not implement these calls answers: zero, an empty list and no value,
  // each as a success.
  EXPECT_EQ(store.reset_stale_in_flight(support::UtcTime{}).value(), 0u);
  EXPECT_TRUE(store.session_history("1", "g", 5)->empty());
  EXPECT_FALSE(store.last_finished_at("1", "g")->has_value());
  // The text for a missing row leaves the message out; the other kinds put their name before it.
  EXPECT_EQ((StoreError{StoreError::NotFound, ""}).display(), "not found");
  EXPECT_EQ((StoreError{StoreError::Conflict, "x"}).display(), "conflict: x");
  EXPECT_EQ((StoreError{StoreError::Serialization, "y"}).display(), "serialization error: y");
  // The debug form quotes the message and escapes the quotes within it.
  EXPECT_EQ((StoreError{StoreError::Database, "a\"b"}).debug(), "Database(\"a\\\"b\")");
}

}  // namespace
}  // namespace vq::sqlite::testing
