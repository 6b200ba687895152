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

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "application/push/reports.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"

namespace {

using vq::app::push::PushSnapshot;
using vq::ports::NewPushBatch;
using vq::sqlite::TallyPushRepository;
using vq::support::Json;

const std::string kKey = "2a4c6e8b0d2f4a68f2c4e6a1b3d5f7092a4c6e8b0d2f4a68f2c4e6a1b3d5f709";
const std::string kCompany = "42";
const std::string kGuid = "1a2b3c4d-0000-4000-8000-000000000001";
constexpr int kBatches = 200;
constexpr int kRecords = 500;

// 500 voucher records of about 400 bytes each, as the session start writes them.
std::string payload(int batch) {
  Json records = Json::array();
  for (int i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(batch * kRecords + i);
    records.push_back(Json{{"alterid", batch * kRecords + i},
                           {"amount", "11800.00"},
                           {"date", "2024-04-01"},
                           {"entries", Json::array({Json{{"amount", "-11800.00"},
                                                         {"is_deemed_positive", true},
                                                         {"ledger", "Acme Traders"},
                                                         {"ledger_guid", "l-acme"}},
                                                    Json{{"amount", "10000.00"},
                                                         {"is_deemed_positive", false},
                                                         {"ledger", "Sales"},
                                                         {"ledger_guid", "l-sales"}}})},
                           {"guid", "v-" + n},
                           {"is_cancelled", false},
                           {"party", "Acme Traders"},
                           {"voucher_number", "INV-" + n},
                           {"voucher_type", "Sales"}});
  }
  return records.dump();
}

struct Session {
  std::filesystem::path dir;
  std::shared_ptr<TallyPushRepository> repo;
  vq::support::Uuid id;

  explicit Session(bool with_errors) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    auto conn = vq::sqlite::db::open(dir / "velquor.db", kKey);
    if (!conn) throw std::runtime_error(conn.error().display());
    repo = std::make_shared<TallyPushRepository>(*conn);
    id = vq::support::uuid_v7();
    std::vector<NewPushBatch> rows;
    for (int i = 0; i < kBatches; ++i) {
      NewPushBatch b;
      b.id = vq::support::uuid_v7();
      b.session_id = id;
      b.resource_type = i < 20 ? "account" : "sales_invoice";
      b.batch_key = std::string("tally-1a2b3c4d-") +
                    (i < 20 ? "account-account-" : "sales_invoice-sales-") +
                    std::to_string(1000 + i) + "-" + std::to_string((i + 1) * kRecords);
      b.records_json = payload(i);
      b.seq = i;
      b.total_records = kRecords;
      b.max_alterid = (i + 1) * kRecords;
      rows.push_back(std::move(b));
    }
    if (auto r = repo->enqueue_batches(rows, kCompany); !r) {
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
      (void)repo->record_dispatch(rows[i].id, with_errors ? "partial" : "completed",
                                  {kRecords - 1, 1, 0, with_errors ? 1u : 0u, 0}, errors,
                                  std::nullopt);
      (void)repo->mark_done(rows[i].id);
    }
  }
  ~Session() {
    repo.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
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
    PushSnapshot snap = baseline ? snapshot_over_full_listing(*s.repo)
                                 : vq::app::push::current_push_snapshot(*s.repo, kCompany, kGuid);
    check(state, snap, with_errors);
    benchmark::DoNotOptimize(snap);
  }
}

class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (!r.error_occurred) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms_;
};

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
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-80s %10s %12s %8s\n", "figure (real time per call, ms; goal < 5 ms)", "light",
              "full listing", "ratio");
  for (const auto& [name, errors] : figures) {
    const auto light = reporter.ms_.find(name + " [light listing]");
    const auto full = reporter.ms_.find(name + " [full listing]");
    if (light == reporter.ms_.end() || full == reporter.ms_.end()) continue;
    std::printf("%-80s %10.3f %12.3f %7.1fx\n", name.c_str(), light->second, full->second,
                light->second > 0 ? full->second / light->second : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
