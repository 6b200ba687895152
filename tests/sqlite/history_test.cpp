// The read side: a session's batches, the latest session, the history summaries, pruning,
// clearing a company's queue and the two time lookups.

#include "sqlite/fixture.hpp"

namespace vq::sqlite::testing {
namespace {

using namespace std::chrono;
using ports::BatchState;

// Sessions are told apart by creation time, so add_session steps the clock after each one; two
// sessions added in a row are one second apart and their order is unambiguous.
class HistoryTest : public StoreTest {
 protected:
  // A session of `n` batches inserted at the current virtual time, then the clock moves on.
  std::vector<ports::NewPushBatch> add_session(int n, const std::string& company = kCompany,
                                               std::uint32_t total = 1) {
    auto sid = support::uuid_v7();
    std::vector<ports::NewPushBatch> s;
    for (int i = 0; i < n; ++i) s.push_back(new_batch(sid, i, total));
    EXPECT_TRUE(repo_->enqueue_batches(s, company));
    clock_->advance(1s);
    return s;
  }
  std::string payloads(const support::Uuid& session) {
    // The inner query fixes the order before joining. group_concat skips NULL but keeps empty
    // strings, so two emptied payloads read as "|", while two NULL ones would read as "NULL".
    return scalar(
        "SELECT group_concat(records_json, '|') FROM (SELECT records_json FROM "
        "tally_push_batch WHERE session_id = '" +
        session.to_string() + "' ORDER BY seq)");
  }
  std::size_t rows(const support::Uuid& session) { return repo_->list_session(session)->size(); }
};

TEST_F(HistoryTest, ListSessionInSeqOrder) {
  auto sid = support::uuid_v7();
  // Inserted as 2, 0, 1, so neither insertion order nor its reverse would pass.
  ASSERT_TRUE(
      repo_->enqueue_batches({new_batch(sid, 2), new_batch(sid, 0), new_batch(sid, 1)}, kCompany));
  auto got = *repo_->list_session(sid);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].seq, 0);
  EXPECT_EQ(got[2].seq, 2);
  EXPECT_TRUE(repo_->list_session(support::uuid_v7())->empty());
}

// The light listing is the full one without payloads, and it never reads them: a payload the strict
// reads refuse (a blob) fails the full listing and leaves the light one untouched.
TEST_F(HistoryTest, LightListingIsTheFullOneWithoutPayloads) {
  auto sid = support::uuid_v7();
  // Seqs and totals differ between the batches, and the steps below put them in different states,
  // so the comparison covers fields that are filled in and not just defaults.
  std::vector<ports::NewPushBatch> s = {new_batch(sid, 2, 4), new_batch(sid, 0, 9),
                                        new_batch(sid, 1, 1)};
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  clock_->advance(3s);
  ASSERT_TRUE(repo_->record_dispatch(s[0].id, "partial", ports::Counts{1, 2, 3, 4, 5},
                                     std::string("[\"e\"]"), std::string("[\"w\"]")));
  ASSERT_TRUE(repo_->mark_failed(s[1].id, "boom", 30, false));
  ASSERT_EQ(repo_->claim_due(kCompany, kGuid, clock_->now(), 1)->size(), 1u);
  // A batch of another session, which must not show up in either listing.
  ASSERT_TRUE(repo_->insert_batch(new_batch(support::uuid_v7(), 0), kCompany));

  auto full = *repo_->list_session(sid);
  ASSERT_EQ(full.size(), 3u);
  for (auto& row : full) {
    EXPECT_FALSE(row.records_json.empty());
    // Clearing the payloads of this local copy turns it into the expected light listing, used
    // again after the payloads are damaged.
    row.records_json.clear();
  }
  EXPECT_EQ(repo_->list_session_light(sid).value(), full);
  EXPECT_TRUE(repo_->list_session_light(support::uuid_v7())->empty());

  // Plain SQL changes the payload column alone, so the light listing must still equal the rows
  // read earlier.
  exec_sql("UPDATE tally_push_batch SET records_json = X'FF00FE' WHERE session_id = '" +
           sid.to_string() + "'");
  EXPECT_FALSE(repo_->list_session(sid)) << "the strict read refuses a blob payload";
  EXPECT_EQ(repo_->list_session_light(sid).value(), full);
}

// The port's own light listing, for stores that keep no rows: the full listing with its payloads
// dropped, and its failure passed on.
TEST(PushStoreDefaults, LightListingDropsThePayloads) {
  // Only list_session is overridden; list_session_light is the inherited body, which has to call
  // it to get these rows.
  struct Listing : BarePushStore {
    std::expected<std::vector<ports::PushBatch>, StoreError> rows;
    std::expected<std::vector<ports::PushBatch>, StoreError> list_session(
        const support::Uuid&) override {
      return rows;
    }
  } store;
  ports::PushBatch a, b;
  a.seq = 1;
  a.records_json = "[1]";
  // A field other than the payload, to show that the rest of the row comes through.
  a.last_error = "x";
  b.seq = 2;
  b.records_json = "[2]";
  store.rows = std::vector<ports::PushBatch>{a, b};
  auto got = store.list_session_light(support::uuid_v7());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  a.records_json.clear();
  b.records_json.clear();
  EXPECT_EQ((*got)[0], a);
  EXPECT_EQ((*got)[1], b);
  store.rows = std::unexpected(StoreError{StoreError::Database, "gone"});
  EXPECT_EQ(store.list_session_light(support::uuid_v7()).error(), store.rows.error());
}

TEST_F(HistoryTest, LatestSessionIsTheNewestOfTheScope) {
  EXPECT_FALSE(repo_->latest_session_id(kCompany, kGuid)->has_value());
  auto a = add_session(1);
  auto b = add_session(1);
  // Newest of the three, and its batch key carries the prefix of kGuid as well. It must still be
  // passed over: a row that has a company id is matched by that id and not by its key.
  add_session(1, "43");
  EXPECT_EQ(repo_->latest_session_id(kCompany, kGuid).value(), b[0].session_id);
  // Damages the newest session's id. The older session a is still valid, yet the lookup answers
  // none instead of falling back to it.
  exec_sql("UPDATE tally_push_batch SET session_id = 'garbage' WHERE session_id = '" +
           b[0].session_id.to_string() + "'");
  EXPECT_FALSE(repo_->latest_session_id(kCompany, kGuid)->has_value())
      << "an id that does not parse gives none";
  (void)a;
}

// Each batch counts with its total_records: 10 + 5 + 3 + 2 + 7 + 1 = 28. Batch 0 is applied (10),
// 1 and 4 are skipped (5 + 7 = 12), 2 and 5 failed (3 + 1 = 4), and the untouched batch 3 is in
// progress (2).
TEST_F(HistoryTest, SummaryOfOneSession) {
  auto sid = support::uuid_v7();
  std::vector<ports::NewPushBatch> s = {new_batch(sid, 0, 10), new_batch(sid, 1, 5),
                                        new_batch(sid, 2, 3),  new_batch(sid, 3, 2),
                                        new_batch(sid, 4, 7),  new_batch(sid, 5, 1)};
  ASSERT_TRUE(repo_->enqueue_batches(s, kCompany));
  const auto started = clock_->now();
  clock_->advance(2s);
  ASSERT_TRUE(repo_->mark_done(s[0].id));
  ASSERT_TRUE(repo_->record_dispatch(s[1].id, "skipped", {}, std::nullopt, std::nullopt));
  // Marked failed, yet counted as skipped: the recorded dispatch status takes precedence over the
  // batch state. The cancelled batch below lands in the same bucket.
  ASSERT_TRUE(repo_->mark_failed(s[1].id, "skipped", 0, true));
  ASSERT_TRUE(repo_->mark_failed(s[2].id, "boom", 0, false));  // no dispatch status: failed
  ASSERT_TRUE(repo_->record_dispatch(s[4].id, "cancelled", {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(repo_->mark_failed(s[4].id, "Cancelled", 0, true));
  ASSERT_TRUE(repo_->record_dispatch(s[5].id, "failed", {}, std::nullopt, std::nullopt));
  // Sets the last change apart from the earlier ones, so the finish time checked below can only
  // come from batch 5.
  clock_->advance(1s);
  ASSERT_TRUE(repo_->mark_failed(s[5].id, "bad", 0, true));
  auto h = *repo_->session_history(kCompany, kGuid, 15);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].session_id, sid);
  EXPECT_EQ(h[0].started, started);
  EXPECT_EQ(h[0].total, 28);
  EXPECT_EQ(h[0].applied, 10);
  EXPECT_EQ(h[0].skipped, 12);
  EXPECT_EQ(h[0].failed, 4);
  EXPECT_EQ(h[0].in_progress, 2);
  EXPECT_EQ(h[0].applied + h[0].skipped + h[0].failed + h[0].in_progress, h[0].total);
  EXPECT_TRUE(h[0].running);
  EXPECT_TRUE(h[0].failures);
  // Filled in even though batch 3 keeps the session running: it is the time of the latest change.
  EXPECT_EQ(h[0].finished, clock_->now());
}

// Rows stored with the company id and rows found through the batch-key prefix are one scope:
// the newest session, the last finished one and pruning order them together.
TEST_F(HistoryTest, BothBranchesOfTheScopeAreOrderedTogether) {
  auto a = add_session(2);      // company id, oldest
  auto b = add_session(2, "");  // no company id, key prefix of the asked GUID
  auto c = add_session(2);
  EXPECT_EQ(repo_->latest_session_id(kCompany, kGuid).value(), c[0].session_id);
  auto d = add_session(2, "");
  EXPECT_EQ(repo_->latest_session_id(kCompany, kGuid).value(), d[0].session_id);
  auto foreign = support::uuid_v7();  // no company id, another GUID's prefix: out of scope
  ASSERT_TRUE(repo_->insert_batch(new_batch(foreign, 0, 1, "tally-99999999-x"), ""));
  // Its default key matches the prefix of kGuid, but company id 43 keeps it out of scope.
  ASSERT_TRUE(repo_->insert_batch(new_batch(support::uuid_v7(), 0), "43"));
  EXPECT_EQ(repo_->latest_session_id(kCompany, kGuid).value(), d[0].session_id);

  for (const auto& batch : {a[0], a[1], b[0], b[1]}) ASSERT_TRUE(repo_->mark_done(batch.id));
  const auto b_done = clock_->now();
  clock_->advance(1s);
  EXPECT_EQ(repo_->last_finished_at(kCompany, kGuid).value(), b_done) << "b was created after a";
  ASSERT_TRUE(repo_->mark_done(c[0].id));
  // One batch done and one failed for good make a finished session, so c now answers, while the
  // newer d, still pending, is passed over.
  ASSERT_TRUE(repo_->mark_failed(c[1].id, "gave up", 0, true));
  const auto c_done = clock_->now();
  clock_->advance(1s);
  EXPECT_EQ(repo_->last_finished_at(kCompany, kGuid).value(), c_done);

  // Keeping two leaves d and c, one from each branch. Keeping two per branch would have spared a
  // and b as well.
  ASSERT_TRUE(repo_->prune_history(kCompany, kGuid, 2));
  EXPECT_EQ(rows(a[0].session_id), 0u);
  EXPECT_EQ(rows(b[0].session_id), 0u);
  EXPECT_EQ(rows(c[0].session_id), 2u);
  EXPECT_EQ(rows(d[0].session_id), 2u);
  EXPECT_EQ(rows(foreign), 1u);
  auto h = *repo_->session_history(kCompany, kGuid, 15);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].session_id, d[0].session_id);
  EXPECT_EQ(h[1].session_id, c[0].session_id);
}

TEST_F(HistoryTest, HistoryIsNewestFirstAndLimited) {
  std::vector<support::Uuid> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(add_session(1)[0].session_id);
  add_session(3, "43");
  // Zero is taken literally and gives no sessions; it does not select a default.
  EXPECT_TRUE(repo_->session_history(kCompany, kGuid, 0)->empty());
  auto h = *repo_->session_history(kCompany, kGuid, 15);
  ASSERT_EQ(h.size(), 15u);
  // ids runs from oldest to newest, so h[0] is ids[19] and h[14] is ids[5].
  for (int i = 0; i < 15; ++i) EXPECT_EQ(h[i].session_id, ids[19 - i]);
  EXPECT_EQ(repo_->session_history(kCompany, kGuid, UINT64_MAX)->size(), 20u)
      << "beyond the signed range means 50";
  // Unlike latest_session_id, which gives none for such an id, the history keeps the session and
  // reports a nil id.
  exec_sql("UPDATE tally_push_batch SET session_id = 'x' WHERE session_id = '" +
           ids[19].to_string() + "'");
  EXPECT_TRUE(repo_->session_history(kCompany, kGuid, 1)->at(0).session_id.is_nil());
}

TEST_F(HistoryTest, CountsBeyondTheSignedRangeTakeTheirDefaults) {
  // A negative count converted to the port's unsigned type lands beyond the signed range too.
  for (int i = 0; i < 55; ++i) add_session(1);
  // The first two are the same value written two ways; the third, 2^63, is the smallest one beyond
  // the signed range. With 55 sessions stored, a default of 50 can be told from no limit.
  for (std::uint64_t huge :
       {UINT64_MAX, static_cast<std::uint64_t>(-1LL), static_cast<std::uint64_t>(INT64_MAX) + 1}) {
    EXPECT_EQ(repo_->session_history(kCompany, kGuid, huge)->size(), 50u) << huge;
  }
  // The largest signed value is still in range and used as given, so all 55 come back.
  EXPECT_EQ(repo_->session_history(kCompany, kGuid, INT64_MAX)->size(), 55u);
  // Keeping that many removes nothing, whereas the out-of-range count further down falls back to
  // 15 and drops 40 of the 55 sessions.
  ASSERT_TRUE(repo_->prune_history(kCompany, kGuid, static_cast<std::uint64_t>(INT64_MAX)));
  EXPECT_EQ(repo_->session_history(kCompany, kGuid, 100)->size(), 55u);
  ASSERT_TRUE(repo_->prune_history(kCompany, kGuid, static_cast<std::uint64_t>(-1LL)));
  EXPECT_EQ(repo_->session_history(kCompany, kGuid, 100)->size(), 15u);
}

TEST_F(HistoryTest, PruneKeepsTheNewestSessions) {
  std::vector<support::Uuid> ids;
  for (int i = 0; i < 17; ++i) ids.push_back(add_session(2)[0].session_id);
  auto other = add_session(2, "43");
  // 17 sessions less 15 kept: ids[0] and ids[1] go, and ids[2] is the oldest to stay.
  ASSERT_TRUE(repo_->prune_history(kCompany, kGuid, 15));
  EXPECT_EQ(rows(ids[0]), 0u);
  EXPECT_EQ(rows(ids[1]), 0u);
  EXPECT_EQ(rows(ids[2]), 2u);
  EXPECT_EQ(rows(other[0].session_id), 2u);
  // Keeping zero empties the scope, pending batches included, but leaves company 43 alone.
  ASSERT_TRUE(repo_->prune_history(kCompany, kGuid, 0));
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch WHERE vq_company_id = '42'"), "0");
  EXPECT_EQ(rows(other[0].session_id), 2u);
  ASSERT_TRUE(repo_->prune_history("77", "00000000", 15)) << "no sessions: nothing to do";
}

// Three sessions are fewer than the 15 kept, so no row is deleted and only the freeing of payloads
// is seen.
TEST_F(HistoryTest, PruneFreesPayloadsOfSettledSessionsOnly) {
  auto settled = add_session(2);
  auto with_failure = add_session(2);
  auto newest = add_session(2);
  ASSERT_TRUE(repo_->mark_done(settled[0].id));
  ASSERT_TRUE(repo_->mark_failed(settled[1].id, "gave up", 0, true));
  ASSERT_TRUE(repo_->mark_done(with_failure[0].id));
  // The false leaves this batch open to a retry, so the session is not settled and even its done
  // batch keeps its payload.
  ASSERT_TRUE(repo_->mark_failed(with_failure[1].id, "retry", 8, false));
  ASSERT_TRUE(repo_->mark_done(newest[0].id));
  ASSERT_TRUE(repo_->mark_done(newest[1].id));
  const std::string before_newest = payloads(newest[0].session_id);
  ASSERT_TRUE(repo_->prune_history(kCompany, kGuid, 15));
  // Two empty payloads around one separator. A batch that failed for good is freed just like a
  // done one.
  EXPECT_EQ(payloads(settled[0].session_id), "|");
  EXPECT_EQ(payloads(with_failure[0].session_id), "[{\"n\":0}]|[{\"n\":1}]");
  // Every batch here is done too, but the newest session keeps its payloads.
  EXPECT_EQ(payloads(newest[0].session_id), before_newest);
  auto row = repo_->list_session(settled[0].session_id)->at(0);
  EXPECT_EQ(row.state, BatchState::Done) << "only the payload changes";
}

TEST_F(HistoryTest, ClearCompanyQueueDropsEveryRowOfTheCompanyOnly) {
  auto mine = add_session(5);
  auto other = add_session(1, "43");
  // In scope for the lookups through its key prefix, but clearing goes by company id alone, so
  // this row stays.
  auto legacy = add_session(1, "");
  ASSERT_TRUE(repo_->mark_done(mine[0].id));
  ASSERT_TRUE(repo_->mark_failed(mine[1].id, "x", 0, true));
  ASSERT_TRUE(repo_->mark_failed(mine[2].id, "x", 0, false));
  // With this claim the company has batches that are done, failed for good, claimed and still
  // waiting, and the clear must drop them whatever their state.
  ASSERT_EQ(repo_->claim_due(kCompany, kGuid, clock_->now(), 1)->size(), 1u);  // mine[2] or [3]
  ASSERT_TRUE(repo_->clear_company_queue(kCompany));
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch WHERE vq_company_id = '42'"), "0");
  EXPECT_EQ(rows(other[0].session_id), 1u);
  EXPECT_EQ(rows(legacy[0].session_id), 1u);
}

TEST_F(HistoryTest, TimeLookups) {
  EXPECT_FALSE(repo_->session_updated_at(support::uuid_v7())->has_value());
  EXPECT_FALSE(repo_->last_finished_at(kCompany, kGuid)->has_value());
  auto first = add_session(2);
  // add_session moves the clock one second after inserting, so the rows were last changed at now -
  // 1s.
  EXPECT_EQ(repo_->session_updated_at(first[0].session_id).value(), clock_->now() - 1s);
  EXPECT_FALSE(repo_->last_finished_at(kCompany, kGuid)->has_value()) << "still pending";
  ASSERT_TRUE(repo_->mark_failed(first[0].id, "x", 0, true));
  ASSERT_TRUE(repo_->mark_failed(first[1].id, "x", 0, false));
  // One batch has failed for good but the other may be retried, so the session is not finished
  // yet.
  EXPECT_FALSE(repo_->last_finished_at(kCompany, kGuid)->has_value()) << "nothing done";
  clock_->advance(5s);
  ASSERT_TRUE(repo_->mark_done(first[1].id));
  const auto finished = clock_->now();
  // Completing the last open batch finishes the session at that moment, five seconds after the
  // other batch failed.
  EXPECT_EQ(repo_->last_finished_at(kCompany, kGuid).value(), finished);
  // The change time of a session is that of its most recently changed batch, wherever that batch
  // stands in seq order.
  EXPECT_EQ(repo_->session_updated_at(first[0].session_id).value(), finished);
  // A newer running session does not count; the finished one still answers.
  add_session(1);
  EXPECT_EQ(repo_->last_finished_at(kCompany, kGuid).value(), finished);
  EXPECT_FALSE(repo_->last_finished_at("43", "00000000")->has_value());
}

}  // namespace
}  // namespace vq::sqlite::testing
