// The snapshot behind the push status read, polled every 800 ms while a push runs, for a session
// of 200 batches of 500 records on a real encrypted database file, beside the same report built
// over the whole listing (payloads included). Two sessions: one draining without errors, and one
// whose batches all carry error rows (the report then reads the payloads once, to name them).
//
// The table at the end puts each figure beside its baseline; the goal for the first row is under
// 5 ms per call (release build).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/sqlite/repositories/tally_push.hpp"
#include "application/push/reports.hpp"
#include "bench_store.hpp"
#include "pair_reporter.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"

namespace {

using vq::app::push::PushSnapshot;
using vq::ports::NewPushBatch;
using vq::sqlite::TallyPushRepository;
using vq::support::Json;

using vq::bench::kCompany;
using vq::bench::kGuid;
constexpr int kBatches = 200;
constexpr int kRecords = 500;

struct Session {
  vq::bench::TempStore store;
  TallyPushRepository& repo = *store.repo;
  vq::support::Uuid id = vq::support::uuid_v7();

  explicit Session(bool with_errors) {
    const auto rows = vq::bench::running_session_rows(id, kBatches, kRecords);
    if (auto r = repo.enqueue_batches(rows, kCompany); !r) {
      throw std::runtime_error(r.error().display());
    }
    // Three quarters settled, the rest still queued: the session is running.
    for (int i = 0; i < kBatches * 3 / 4; ++i) {
      std::optional<std::string> errors;
      if (with_errors) {
        errors = Json::array({Json{{"external_id", "v-" + std::to_string(i * kRecords)},
                                   {"message", "party ledger missing"}}})
                     .dump();
      }
      (void)repo.record_dispatch(rows[i].id, with_errors ? "partial" : "completed",
                                 {kRecords - 1, 1, 0, with_errors ? 1u : 0u, 0}, errors,
                                 std::nullopt);
      (void)repo.mark_done(rows[i].id);
    }
  }
};

Session& clean_session() {
  static Session s(false);
  return s;
}
Session& erring_session() {
  static Session s(true);
  return s;
}

// The same report as the status read, from the whole listing: every payload is read each time.
PushSnapshot snapshot_over_full_listing(TallyPushRepository& repo) {
  PushSnapshot snap = vq::app::push::idle_snapshot();
  std::optional<vq::support::UtcTime> last;
  if (auto f = repo.last_finished_at(kCompany, kGuid); f && *f) last = **f;
  if (auto latest = repo.latest_session_id(kCompany, kGuid); latest && *latest) {
    auto rows = repo.list_session(**latest);
    if (rows && !rows->empty()) {
      snap = vq::app::push::summarize_push_session(**latest, *rows);
      vq::app::push::attach_finished_at(repo, **latest, snap);
    }
  }
  snap.last_synced_at = last;
  return snap;
}

void check(benchmark::State& state, const PushSnapshot& s, bool with_errors) {
  if (s.state != "running" || s.total != std::uint64_t{kBatches} * kRecords ||
      s.groups.size() != 2 || (with_errors && s.groups[1].errors.empty()) ||
      (with_errors && !s.groups[1].errors[0].voucher_number)) {
    state.SkipWithError("wrong snapshot");
  }
}

void run(benchmark::State& state, bool with_errors, bool baseline) {
  Session& s = with_errors ? erring_session() : clean_session();
  for (auto _ : state) {
    PushSnapshot snap = baseline ? snapshot_over_full_listing(s.repo)
                                 : vq::app::push::current_push_snapshot(s.repo, kCompany, kGuid);
    check(state, snap, with_errors);
    benchmark::DoNotOptimize(snap);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vq::support::log::set_filter({});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<std::pair<std::string, bool>> figures{
      {"status snapshot, 200 batches x 500 records, running, no error rows", false},
      {"status snapshot, 200 batches x 500 records, running, error rows in 150 batches", true}};
  for (const auto& [name, errors] : figures) {
    for (const bool baseline : {false, true}) {
      const bool e = errors;
      benchmark::RegisterBenchmark(
          (name + (baseline ? " [full listing]" : " [light listing]")).c_str(),
          [e, baseline](benchmark::State& st) { run(st, e, baseline); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  vq::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-80s %10s %12s %8s\n", "figure (real time per call, ms; goal < 5 ms)", "light",
              "full listing", "ratio");
  for (const auto& [name, errors] : figures) {
    const auto times = reporter.pair(name + " [light listing]", name + " [full listing]");
    if (!times) continue;
    const auto [light, full] = *times;
    std::printf("%-80s %10.3f %12.3f %7.1fx\n", name.c_str(), light, full,
                light > 0 ? full / light : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
