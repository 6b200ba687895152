// The push-batch queue on a real encrypted database file: enqueueing sessions (one transaction per
// session, beside the baseline of one commit per batch that the port's default body gives),
// claiming and settling batches, and reading a session of 200 batches and the history.
//
// Rates are reported as rows per second ("rows/s").

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "adapters/sqlite/statement.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"

namespace {

using vq::ports::NewPushBatch;
using vq::sqlite::TallyPushRepository;

const std::string kKey = "8f2c4e6a1b3d5f7092a4c6e8b0d2f4a68f2c4e6a1b3d5f7092a4c6e8b0d2f4a6";
const std::string kCompany = "42";
const std::string kGuid = "1a2b3c4d-0000-4000-8000-000000000001";

// A database in a fresh temporary folder, removed at the end.
struct Db {
  std::filesystem::path dir;
  std::shared_ptr<TallyPushRepository> repo;
  Db() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    auto conn = vq::sqlite::db::open(dir / "velquor.db", kKey);
    if (!conn) throw std::runtime_error(conn.error().display());
    repo = std::make_shared<TallyPushRepository>(*conn);
  }
  ~Db() {
    repo.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A session of `n` batches with a payload of about 2 KB each (500 small records would be larger;
// the queue never looks inside).
std::vector<NewPushBatch> session(int n) {
  static const std::string payload = "[" + std::string(2000, 'r') + "]";
  auto sid = vq::support::uuid_v7();
  std::vector<NewPushBatch> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    NewPushBatch b;
    b.id = vq::support::uuid_v7();
    b.session_id = sid;
    b.resource_type = "sales_invoice";
    b.batch_key = "tally-1a2b3c4d-sales_invoice-sales-" + std::to_string(1000 + i) + "-9";
    b.records_json = payload;
    b.seq = i;
    b.total_records = 500;
    b.max_alterid = 9000 + i;
    out.push_back(std::move(b));
  }
  return out;
}

void BM_EnqueueSession(benchmark::State& state) {
  Db db;
  const int n = static_cast<int>(state.range(0));
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = session(n);
    state.ResumeTiming();
    auto r = db.repo->enqueue_batches(s, kCompany);
    if (!r) state.SkipWithError(r.error().display().c_str());
    rows += n;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnqueueSession)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// Baseline: the same session stored one batch per commit.
void BM_EnqueueOneCommitPerBatch(benchmark::State& state) {
  Db db;
  const int n = static_cast<int>(state.range(0));
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = session(n);
    state.ResumeTiming();
    for (const auto& b : s) {
      if (auto r = db.repo->insert_batch(b, kCompany); !r) {
        state.SkipWithError(r.error().display().c_str());
      }
    }
    rows += n;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnqueueOneCommitPerBatch)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// The worker's cycle: claim 4, mark each done, over a queue of 2000 batches.
void BM_ClaimAndSettle(benchmark::State& state) {
  Db db;
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int s = 0; s < 10; ++s) (void)db.repo->enqueue_batches(session(200), kCompany);
    state.ResumeTiming();
    for (;;) {
      auto claimed = db.repo->claim_due(kCompany, kGuid, std::chrono::system_clock::now(), 4);
      if (!claimed) {
        state.SkipWithError(claimed.error().display().c_str());
        break;
      }
      if (claimed->empty()) break;
      for (const auto& b : *claimed) (void)db.repo->mark_done(b.id);
      rows += static_cast<std::int64_t>(claimed->size());
    }
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaimAndSettle)->Unit(benchmark::kMillisecond);

// One claim of 4 from a queue of about 2000 due batches (the worker's claim); settling the claimed
// batches is left out of the timing.
void BM_Claim(benchmark::State& state) {
  Db db;
  std::int64_t rows = 0;
  for (int s = 0; s < 10; ++s) (void)db.repo->enqueue_batches(session(200), kCompany);
  for (auto _ : state) {
    auto claimed = db.repo->claim_due(kCompany, kGuid, std::chrono::system_clock::now(), 4);
    state.PauseTiming();
    if (!claimed) {
      state.SkipWithError(claimed.error().display().c_str());
      state.ResumeTiming();
      break;
    }
    if (claimed->empty()) {
      for (int s = 0; s < 10; ++s) (void)db.repo->enqueue_batches(session(200), kCompany);
    }
    for (const auto& b : *claimed) (void)db.repo->mark_done(b.id);
    rows += static_cast<std::int64_t>(claimed->size());
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Claim)->Unit(benchmark::kMicrosecond);

// A session of 200 batches read back whole (the progress snapshot), with 20 other sessions around.
void BM_ListSession200(benchmark::State& state) {
  Db db;
  for (int s = 0; s < 20; ++s) (void)db.repo->enqueue_batches(session(200), kCompany);
  auto mine = session(200);
  (void)db.repo->enqueue_batches(mine, kCompany);
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto r = db.repo->list_session(mine[0].session_id);
    if (!r || r->size() != 200) state.SkipWithError("listing failed");
    rows += 200;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListSession200)->Unit(benchmark::kMicrosecond);

// The history of 15 sessions of 200 batches each, summarised.
void BM_SessionHistory(benchmark::State& state) {
  Db db;
  for (int s = 0; s < 15; ++s) (void)db.repo->enqueue_batches(session(200), kCompany);
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto r = db.repo->session_history(kCompany, kGuid, 15);
    if (!r || r->size() != 15) state.SkipWithError("history failed");
    rows += 15 * 200;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SessionHistory)->Unit(benchmark::kMicrosecond);

// The status reads of the progress snapshot over 15 sessions of 200 batches each, 14 of them
// finished: the company's latest session, its last finished session, one session's last change.
struct StatusDb {
  Db db;
  std::vector<NewPushBatch> latest;
  StatusDb() {
    for (int s = 0; s < 15; ++s) {
      latest = session(200);
      (void)db.repo->enqueue_batches(latest, kCompany);
    }
    const std::string sql = "UPDATE tally_push_batch SET state = 'done' WHERE session_id <> '" +
                            latest[0].session_id.to_string() + "'";
    (void)db.repo->with_connection(
        [&](sqlite3* handle) { return vq::sqlite::exec(handle, sql.c_str()); });
  }
};

void BM_LatestSessionId(benchmark::State& state) {
  StatusDb s;
  for (auto _ : state) {
    auto r = s.db.repo->latest_session_id(kCompany, kGuid);
    if (!r || *r != s.latest[0].session_id) state.SkipWithError("latest session failed");
  }
}
BENCHMARK(BM_LatestSessionId)->Unit(benchmark::kMicrosecond);

void BM_LastFinishedAt(benchmark::State& state) {
  StatusDb s;
  for (auto _ : state) {
    auto r = s.db.repo->last_finished_at(kCompany, kGuid);
    if (!r || !*r) state.SkipWithError("last finished failed");
  }
}
BENCHMARK(BM_LastFinishedAt)->Unit(benchmark::kMicrosecond);

void BM_SessionUpdatedAt(benchmark::State& state) {
  StatusDb s;
  for (auto _ : state) {
    auto r = s.db.repo->session_updated_at(s.latest[0].session_id);
    if (!r || !*r) state.SkipWithError("session updated failed");
  }
}
BENCHMARK(BM_SessionUpdatedAt)->Unit(benchmark::kMicrosecond);

// Pruning after a new session: 16 sessions of 200 batches, the oldest one deleted each time.
void BM_PruneHistory(benchmark::State& state) {
  Db db;
  for (int s = 0; s < 15; ++s) (void)db.repo->enqueue_batches(session(200), kCompany);
  for (auto _ : state) {
    state.PauseTiming();
    (void)db.repo->enqueue_batches(session(200), kCompany);
    state.ResumeTiming();
    if (!db.repo->prune_history(kCompany, kGuid, 15)) state.SkipWithError("prune failed");
  }
}
BENCHMARK(BM_PruneHistory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vq::support::log::set_filter({});  // the migration lines would drown the table
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
