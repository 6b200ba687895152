// A process killed outright (SIGKILL) while it writes sessions or claims batches leaves a database
// that opens, passes its integrity check and holds only whole sessions and whole claims (all the
// batches of a claim, or none of them).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "sqlite/fixture.hpp"

namespace vq::sqlite::testing {
namespace {

using namespace std::chrono;

constexpr int kBatchesPerSession = 20;
constexpr int kClaimCount = 4;
const support::UtcTime kClaimBase = sys_days{2030y / 1 / 1};

[[noreturn]] void enqueue_forever(const std::filesystem::path& path) {
  auto conn = db::open(path, kKey);
  if (!conn) _exit(2);
  TallyPushRepository repo(*conn);
  const std::string payload = "[" + std::string(4000, 'x') + "]";
  for (;;) {
    auto sid = support::uuid_v7();
    std::vector<ports::NewPushBatch> s;
    for (int i = 0; i < kBatchesPerSession; ++i) {
      auto b = new_batch(sid, i, 1);
      b.records_json = payload;
      s.push_back(std::move(b));
    }
    if (!repo.enqueue_batches(s, kCompany)) _exit(3);
  }
}

[[noreturn]] void claim_forever(const std::filesystem::path& path, support::UtcTime now) {
  auto conn = db::open(path, kKey);
  if (!conn) _exit(2);
  TallyPushRepository repo(*conn);
  for (;;) {
    auto r = repo.claim_due(kCompany, kGuid, now, kClaimCount);
    if (!r) _exit(3);
    if (r->empty()) _exit(0);
  }
}

// Runs `child` in a forked process and kills it after a random short while.
template <class F>
void run_and_kill(F child, std::mt19937& rng) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) child();
  std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(30, 250)(rng)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
      << "the child failed on its own: " << status;
}

class CrashTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.file("velquor.db"); }
  // Opens the database as the next start would and runs `check` on it.
  template <class F>
  void reopen(F check) {
    auto conn = db::open(path(), kKey);
    ASSERT_TRUE(conn) << conn.error().display();
    TallyPushRepository repo(*conn);
    auto one = [&](const std::string& sql) {
      return repo
          .with_connection([&](sqlite3* db) -> std::expected<std::string, StoreError> {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
              sqlite3_finalize(st);
              return std::unexpected(db_error(db));
            }
            std::string out;
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
              out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            }
            sqlite3_finalize(st);
            return out;
          })
          .value_or("<error>");
    };
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    check(repo, one);
  }
  test::TempDir dir_;
  std::mt19937 rng_{20261221};
};

TEST_F(CrashTest, KilledDuringEnqueueLeavesOnlyWholeSessions) {
  ASSERT_TRUE(db::open(path(), kKey));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    run_and_kill([&] { enqueue_forever(path()); }, rng_);
    reopen([&](TallyPushRepository&, auto& one) {
      EXPECT_EQ(one("SELECT count(*) FROM (SELECT session_id FROM tally_push_batch GROUP BY "
                    "session_id HAVING count(*) <> " +
                    std::to_string(kBatchesPerSession) + ")"),
                "0")
          << "a partial session survived";
      EXPECT_EQ(one("SELECT count(*) FROM tally_push_batch WHERE length(records_json) <> 4002"),
                "0");
    });
  }
  reopen([&](TallyPushRepository&, auto& one) {
    EXPECT_NE(one("SELECT count(*) FROM tally_push_batch"), "0") << "nothing was ever committed";
  });
}

TEST_F(CrashTest, KilledDuringClaimLeavesOnlyWholeClaims) {
  {
    auto conn = db::open(path(), kKey);
    ASSERT_TRUE(conn);
    TallyPushRepository repo(*conn);
    for (int s = 0; s < 40; ++s) {
      auto sid = support::uuid_v7();
      std::vector<ports::NewPushBatch> batches;
      for (int i = 0; i < 100; ++i) batches.push_back(new_batch(sid, i));
      ASSERT_TRUE(repo.enqueue_batches(batches, kCompany));
    }
  }
  std::set<std::string> claim_times;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const auto now = kClaimBase + seconds(round);
    claim_times.insert(format_db_time(now));
    run_and_kill([&] { claim_forever(path(), now); }, rng_);
    reopen([&](TallyPushRepository&, auto& one) {
      // A claim moves state, attempts and updated_at together, or not at all.
      EXPECT_EQ(one("SELECT count(*) FROM tally_push_batch WHERE (state = 'pending') <> "
                    "(attempts = 0)"),
                "0");
      EXPECT_EQ(one("SELECT count(*) FROM tally_push_batch WHERE state = 'in_flight' AND "
                    "attempts <> 1"),
                "0");
      std::string times =
          one("SELECT group_concat(t, ' ') FROM (SELECT DISTINCT updated_at AS t FROM "
              "tally_push_batch WHERE state = 'in_flight')");
      std::istringstream in(times);
      for (std::string t; in >> t;) EXPECT_TRUE(claim_times.contains(t)) << t;
      // Every claim of this round took 4 batches (the queue holds a multiple of 4 in each
      // round), so a claim that was cut short leaves a count that is not a multiple of 4.
      const std::string claimed =
          one("SELECT count(*) FROM tally_push_batch WHERE state = 'in_flight' AND updated_at = '" +
              format_db_time(now) + "'");
      ASSERT_TRUE(!claimed.empty() && claimed != "<error>");
      EXPECT_EQ(std::stoll(claimed) % kClaimCount, 0) << claimed << " batches claimed";
    });
  }
}

}  // namespace
}  // namespace vq::sqlite::testing
