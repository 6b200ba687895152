// The status reads and the claim touch only what they need: counted in database pages fetched, a
// read of sessions whose batches carry large payloads stays far below the pages of one payload,
// where walking the rows would fetch every payload's pages.

#include <functional>

#include "sqlite/fixture.hpp"

namespace vq::sqlite::testing {
namespace {

using namespace std::chrono;

constexpr int kBatches = 20;
constexpr std::size_t kPayloadBytes = 64 * 1024;  // 16 pages of 4 KiB

class PayloadReadsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::string payload = "[\"" + std::string(kPayloadBytes, 'p') + "\"]";
    // Another company's due batches with the lowest seqs, then ours; a legacy session without a
    // company id in our scope; one of our sessions settled.
    for (const auto& [company, first_seq] : {std::pair{std::string("43"), 0}, {kCompany, 100}}) {
      auto sid = support::uuid_v7();
      std::vector<ports::NewPushBatch> s;
      for (int i = 0; i < kBatches; ++i) {
        s.push_back(new_batch(sid, first_seq + i, 10));
        s.back().records_json = payload;
      }
      ASSERT_TRUE(repo_->enqueue_batches(s, company));
      if (company == kCompany) mine_ = s;
      clock_->advance(1s);
    }
    auto settled = support::uuid_v7();
    for (int i = 0; i < kBatches; ++i) {
      auto b = new_batch(settled, i, 5);
      b.records_json = payload;
      ASSERT_TRUE(repo_->insert_batch(b, ""));
      ASSERT_TRUE(repo_->mark_done(b.id));
    }
    clock_->advance(1s);
    ASSERT_TRUE(repo_->record_dispatch(mine_[3].id, "partial", ports::Counts{1, 2, 3, 4, 5},
                                       std::string("[{\"e\":1}]"), std::nullopt));
  }

  // Pages fetched by the connection (from its cache or the file) while `op` runs.
  template <class F>
  int pages(F&& op) {
    auto fetched = [&](bool reset) {
      return repo_
          ->with_connection([&](sqlite3* db) -> std::expected<int, StoreError> {
            int total = 0;
            for (int what : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
              int current = 0, highest = 0;
              sqlite3_db_status(db, what, &current, &highest, reset ? 1 : 0);
              total += current;
            }
            return total;
          })
          .value_or(-1);
    };
    fetched(true);
    op();
    return fetched(false);
  }

  std::vector<ports::NewPushBatch> mine_;
};

TEST_F(PayloadReadsTest, StatusReadsAndTheClaimNeverWalkThePayloads) {
  constexpr int kOnePayload = static_cast<int>(kPayloadBytes / 4096);
  const auto session = mine_[0].session_id;
  // The measure sees payloads: the full listing reads every one of the session's.
  EXPECT_GE(pages([&] { ASSERT_EQ(repo_->list_session(session)->size(), 20u); }),
            kBatches * kOnePayload);

  struct Case {
    const char* what;
    std::function<void()> op;
  };
  const Case cases[] = {
      {"light listing",
       [&] {
         auto r = repo_->list_session_light(session);
         ASSERT_TRUE(r);
         ASSERT_EQ(r->size(), 20u);
         EXPECT_EQ((*r)[3].dispatch_status, "partial");
       }},
      {"session's last change",
       [&] { EXPECT_EQ(repo_->session_updated_at(session).value(), clock_->now()); }},
      {"history",
       [&] {
         auto h = repo_->session_history(kCompany, kGuid, 15);
         ASSERT_TRUE(h);
         ASSERT_EQ(h->size(), 2u);
         EXPECT_EQ((*h)[0].applied, 100);
         EXPECT_EQ((*h)[1].in_progress, 200);
       }},
      {"last finished", [&] { EXPECT_TRUE(repo_->last_finished_at(kCompany, kGuid).value()); }},
      {"latest session", [&] { EXPECT_TRUE(repo_->latest_session_id(kCompany, kGuid).value()); }},
  };
  for (const auto& c : cases) {
    EXPECT_LT(pages(c.op), kOnePayload) << c.what;
  }

  // Changing a batch rewrites its whole row, payload included; the claim costs about that much
  // for the batch it claims (and reads it back whole, since it hands out the payload), and nothing
  // for the other company's due batches ahead of it in seq order.
  const int one_update = pages([&] {
    ASSERT_TRUE(repo_->record_dispatch(mine_[5].id, "queued", {}, std::nullopt, std::nullopt));
  });
  EXPECT_LT(pages([&] {
              auto r = repo_->claim_due(kCompany, kGuid, clock_->now(), 1);
              ASSERT_TRUE(r);
              ASSERT_EQ(r->size(), 1u);
              EXPECT_EQ((*r)[0].id, mine_[0].id);
            }),
            one_update + 2 * kOnePayload)
      << "one update: " << one_update;
}

}  // namespace
}  // namespace vq::sqlite::testing
