// The push-batch queue on a real encrypted database file: enqueueing sessions (one transaction per
// session, beside the baseline of one commit per batch that the port's default body gives),
// claiming and settling batches, and reading a session of 200 batches and the history.
//
// Then the status reads and the claim before and after the read indexes, in one run, on the sizes
// where walking the payloads hurt: 1,000 batches of 200 kB for the reads, 50,000 due batches of ten
// companies for the claim. "Before" is the statements as they stood (a status report read the
// whole session, payloads included; the claim sorted every due batch of every company) on the
// schema of the four migrations alone; "after" is the repository on the same file with the read
// indexes. The table at the end puts each pair side by side.
//
// Rates are reported as rows per second ("rows/s").

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/migrations/migrations.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "adapters/sqlite/statement.hpp"
#include "bench_store.hpp"
#include "pair_reporter.hpp"
#include "support/log.hpp"
#include "support/result.hpp"
#include "support/uuid.hpp"

namespace {

using vq::ports::NewPushBatch;
using vq::sqlite::TallyPushRepository;

using vq::bench::kCompany;
using vq::bench::kGuid;

using Db = vq::bench::TempStore;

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

// ---------------------------------------------------------------------------------------------------------
// Before and after the read indexes

using vq::ports::StoreError;
using vq::sqlite::Statement;

// A database whose read indexes can be dropped (before) and created again (after).
struct Switchable {
  Db db;
  bool indexed = true;
  void set_indexed(bool want) {
    if (indexed == want) return;
    auto r = db.repo->with_connection([&](sqlite3* handle) -> std::expected<void, StoreError> {
      if (want) return vq::sqlite::migrations::create_read_indexes(handle);
      for (auto name : vq::sqlite::migrations::kReadIndexNames) {
        VQ_TRY_VOID(vq::sqlite::exec(handle, ("DROP INDEX " + std::string(name)).c_str()));
      }
      return {};
    });
    if (!r) throw std::runtime_error(r.error().display());
    indexed = want;
  }
};

// 1,000 batches of 200 kB in five sessions of 200; the newest is running, the others done.
struct LargePayloads : Switchable {
  std::vector<NewPushBatch> latest;
  LargePayloads() {
    const std::string payload = "[" + std::string(200 * 1000, 'r') + "]";
    for (int s = 0; s < 5; ++s) {
      latest = session(200);
      for (auto& b : latest) b.records_json = payload;
      if (auto r = db.repo->enqueue_batches(latest, kCompany); !r) {
        throw std::runtime_error(r.error().display());
      }
    }
    const std::string sql = "UPDATE tally_push_batch SET state = 'done' WHERE session_id <> '" +
                            latest[0].session_id.to_string() + "'";
    (void)db.repo->with_connection(
        [&](sqlite3* handle) { return vq::sqlite::exec(handle, sql.c_str()); });
  }
  static LargePayloads& get() {
    static LargePayloads instance;
    return instance;
  }
};

// 50,000 due batches: ten companies with one session of 5,000 each.
struct ManyDue : Switchable {
  ManyDue() {
    const std::string payload = "[" + std::string(1000, 'r') + "]";
    for (int c = 0; c < 10; ++c) {
      auto s = session(5000);
      for (auto& b : s) b.records_json = payload;
      if (auto r = db.repo->enqueue_batches(s, std::to_string(40 + c)); !r) {
        throw std::runtime_error(r.error().display());
      }
    }
  }
  static ManyDue& get() {
    static ManyDue instance;
    return instance;
  }
};

// The statements as they stood.
std::expected<std::int64_t, StoreError> rows_of(sqlite3* db, const std::string& sql,
                                                const std::vector<std::string>& texts,
                                                std::int64_t limit = -1) {
  auto stmt = VQ_TRY(Statement::prepare(db, sql));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    VQ_TRY_VOID(stmt.bind(static_cast<int>(i + 1), std::string_view(texts[i])));
  }
  if (limit >= 0) VQ_TRY_VOID(stmt.bind(static_cast<int>(texts.size() + 1), limit));
  std::int64_t n = 0;
  while (VQ_TRY(stmt.step())) ++n;
  return n;
}

const std::string& history_before() {
  static const std::string sql =
      "SELECT session_id, MIN(created_at) AS started, SUM(total_records) AS total, "
      "SUM(CASE WHEN state = 'done' THEN total_records ELSE 0 END) AS applied, "
      "SUM(CASE WHEN state IN ('failed','dead_letter') AND (dispatch_status IS NULL OR "
      "dispatch_status NOT IN ('skipped','cancelled')) THEN total_records ELSE 0 END) AS failed, "
      "SUM(CASE WHEN state IN ('failed','dead_letter') AND dispatch_status IS NOT NULL AND "
      "dispatch_status IN ('skipped','cancelled') THEN total_records ELSE 0 END) AS skipped, "
      "SUM(CASE WHEN state IN ('pending','in_flight') THEN total_records ELSE 0 END) AS "
      "in_progress, SUM(CASE WHEN state IN ('pending','in_flight') THEN 1 ELSE 0 END) AS running, "
      "SUM(CASE WHEN state IN ('failed','dead_letter') THEN 1 ELSE 0 END) AS failures, "
      "MAX(updated_at) AS finished FROM tally_push_batch WHERE " +
      vq::sqlite::company_scope(1, 2) + " GROUP BY session_id ORDER BY started DESC LIMIT ?3";
  return sql;
}

// The claim as it stood: every due batch of every company in seq order, then the company of each
// until enough are found, then each one updated and read back, in one write transaction.
std::expected<std::vector<vq::ports::PushBatch>, StoreError> claim_before(
    sqlite3* db, const std::string& company, vq::support::UtcTime now, std::int64_t count) {
  const std::string t1 = vq::sqlite::format_db_time(now);
  const std::string t5 = vq::sqlite::format_db_time(now - std::chrono::seconds(600));
  std::vector<vq::ports::PushBatch> out;
  auto tx = VQ_TRY(vq::sqlite::Transaction::begin(db, "BEGIN IMMEDIATE"));
  std::vector<std::int64_t> rowids;
  {
    auto due = VQ_TRY(Statement::prepare(
        db,
        "SELECT rowid, seq FROM tally_push_batch WHERE state IN ('pending','failed') AND "
        "next_attempt_at <= ?1 UNION ALL SELECT rowid, seq FROM tally_push_batch WHERE "
        "state = 'in_flight' AND updated_at <= ?2 ORDER BY 2 ASC"));
    VQ_TRY_VOID(due.bind(1, std::string_view(t1)));
    VQ_TRY_VOID(due.bind(2, std::string_view(t5)));
    auto in_scope =
        VQ_TRY(Statement::prepare(db, "SELECT 1 FROM tally_push_batch WHERE rowid = ?1 AND " +
                                          vq::sqlite::company_scope(2, 3)));
    while (static_cast<std::int64_t>(rowids.size()) < count && VQ_TRY(due.step())) {
      const std::int64_t rowid = VQ_TRY(due.integer(0));
      VQ_TRY_VOID(in_scope.bind(1, rowid));
      VQ_TRY_VOID(in_scope.bind(2, std::string_view(company)));
      VQ_TRY_VOID(in_scope.bind(3, std::string_view(kGuid)));
      if (VQ_TRY(in_scope.step())) rowids.push_back(rowid);
      in_scope.reset();
    }
  }
  auto upd = VQ_TRY(Statement::prepare(
      db,
      "UPDATE tally_push_batch SET state='in_flight', attempts=attempts+1, updated_at=?1 WHERE "
      "rowid=?2"));
  auto get = VQ_TRY(Statement::prepare(db, "SELECT " + std::string(vq::sqlite::kPushBatchColumns) +
                                               " FROM tally_push_batch WHERE rowid=?1"));
  for (const auto rowid : rowids) {
    VQ_TRY_VOID(upd.bind(1, std::string_view(t1)));
    VQ_TRY_VOID(upd.bind(2, rowid));
    VQ_TRY_VOID(upd.run());
    upd.reset();
    VQ_TRY_VOID(get.bind(1, rowid));
    if (VQ_TRY(get.step())) out.push_back(VQ_TRY(vq::sqlite::push_batch_from_row(get, now)));
    get.reset();
  }
  VQ_TRY_VOID(tx.commit());
  return out;
}

// The figures, each as the work before and after; a run that does not give the expected answer
// is reported as an error instead of a time.
struct Figure {
  std::string name;
  std::function<bool()> before;
  std::function<bool()> after;
  bool uses_claim_queue = false;
};

// The fixtures are built on first use, so a filter that leaves these figures out builds neither.
std::shared_ptr<TallyPushRepository> big_repo() { return LargePayloads::get().db.repo; }
vq::support::Uuid big_session() { return LargePayloads::get().latest[0].session_id; }
std::string last_error;
std::int64_t old_sql(const std::string& sql, const std::vector<std::string>& texts,
                     std::int64_t limit = -1) {
  auto r = big_repo()->with_connection([&](sqlite3* db) { return rows_of(db, sql, texts, limit); });
  if (!r) last_error = r.error().display();
  return r.value_or(-1);
}

template <class T>
std::size_t size_of(const std::expected<std::vector<T>, StoreError>& r) {
  return r ? r->size() : SIZE_MAX;
}
template <class T>
bool present(const std::expected<std::optional<T>, StoreError>& r) {
  return r && r->has_value();
}

std::vector<Figure> figures() {
  std::vector<Figure> out;
  out.push_back({"session_history of 1,000 batches of 200 kB",
                 [] {
                   return old_sql(history_before(), {kCompany, kGuid}, 15) == 5;
                 },
                 [] { return size_of(big_repo()->session_history(kCompany, kGuid, 15)) == 5; }});
  out.push_back({"session_updated_at of a session of 200 batches of 200 kB",
                 [] {
                   return old_sql(
                              "SELECT MAX(updated_at) FROM tally_push_batch WHERE session_id=?1",
                              {big_session().to_string()}) == 1;
                 },
                 [] { return present(big_repo()->session_updated_at(big_session())); }});
  out.push_back({"status listing of a session of 200 batches of 200 kB (full listing before)",
                 [] { return size_of(big_repo()->list_session(big_session())) == 200; },
                 [] { return size_of(big_repo()->list_session_light(big_session())) == 200; }});
  out.push_back(
      {"last_finished_at of 1,000 batches of 200 kB",
       [] {
         return old_sql(
                    "SELECT MAX(updated_at) FROM tally_push_batch WHERE " +
                        vq::sqlite::company_scope(1, 2) +
                        " AND session_id = (SELECT session_id FROM (SELECT * FROM (SELECT "
                        "session_id, state, created_at FROM tally_push_batch WHERE vq_company_id "
                        "= ?1) UNION ALL SELECT * FROM (SELECT session_id, state, created_at FROM "
                        "tally_push_batch WHERE vq_company_id IS NULL AND substr(batch_key, 1, "
                        "length('tally-' || substr(?2, 1, 8) || '-')) = ('tally-' || substr(?2, "
                        "1, 8) || '-') COLLATE NOCASE)) GROUP BY session_id HAVING SUM(CASE WHEN "
                        "state IN ('pending','in_flight') THEN 1 ELSE 0 END) = 0 AND SUM(CASE "
                        "WHEN state = 'done' THEN 1 ELSE 0 END) > 0 ORDER BY MAX(created_at) "
                        "DESC LIMIT 1)",
                    {kCompany, kGuid}) == 1;
       },
       [] { return present(big_repo()->last_finished_at(kCompany, kGuid)); }});
  out.push_back({"claim of 4 among 50,000 due batches of ten companies",
                 [] {
                   auto r = ManyDue::get().db.repo->with_connection([](sqlite3* db) {
                     return claim_before(db, "45", std::chrono::system_clock::now(), 4);
                   });
                   return r && r->size() == 4;
                 },
                 [] {
                   auto r = ManyDue::get().db.repo->claim_due("45", kGuid,
                                                              std::chrono::system_clock::now(), 4);
                   return r && r->size() == 4;
                 },
                 true});
  return out;
}

// Runs one side of a figure; the claims are put back outside the timing.
void run_side(benchmark::State& state, const Figure& f, bool before) {
  LargePayloads::get().set_indexed(!before);
  ManyDue::get().set_indexed(!before);
  for (auto _ : state) {
    if (!(before ? f.before() : f.after())) {
      state.SkipWithError(("wrong answer " + last_error).c_str());
      break;
    }
    if (f.uses_claim_queue) {
      state.PauseTiming();
      auto& q = ManyDue::get();
      auto rows = q.db.repo->with_connection([](sqlite3* db) -> std::expected<int, StoreError> {
        VQ_TRY_VOID(vq::sqlite::exec(
            db,
            "UPDATE tally_push_batch SET state = 'pending', attempts = 0, updated_at = created_at "
            "WHERE state = 'in_flight'"));
        return sqlite3_changes(db);
      });
      if (!rows || *rows != 4) state.SkipWithError("claims not put back");
      state.ResumeTiming();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vq::support::log::set_filter({});  // the migration lines would drown the table
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every "before" first, then every "after": the read indexes are dropped and created once.
  const auto all = figures();
  for (const char* side : {"before", "after"}) {
    const bool before = std::string_view(side) == "before";
    for (const auto& f : all) {
      benchmark::RegisterBenchmark((f.name + " [" + side + "]").c_str(), [&f, before](
                                                                             benchmark::State& st) {
        run_side(st, f, before);
      })->Unit(benchmark::kMillisecond);
    }
  }
  vq::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-80s %12s %12s %9s\n", "figure (real time per call, ms)", "before", "after",
              "ratio");
  for (const auto& f : all) {
    const auto times = reporter.pair(f.name + " [before]", f.name + " [after]");
    if (!times) continue;
    const auto [before, after] = *times;
    std::printf("%-80s %12.3f %12.3f %8.1fx\n", f.name.c_str(), before, after,
                after > 0 ? before / after : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
