// Starting a push of a large company over the fake Tally gateway (real XML over loopback) into
// the real encrypted store: 100,000 vouchers and 10,000 ledgers prepared and queued, beside the
// pull alone as the baseline; an incremental start after 100 changes, whose peak memory is reported
// first (the process's peak only grows); and the automatic loop's pass when nothing changed, beside
// a start, counted in Tally requests.
//
// Counters: "xml_MB/s" (Tally answer bytes read per second), "peak_rss_MB", "vs_pull" (the start's
// time over the pull's), "tally_requests" and "vs_start" (the pass's requests over a start's).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "adapters/sqlite/repositories/tally_push.hpp"
#include "adapters/tally/client.hpp"
#include "adapters/vault/file_vault.hpp"
#include "adapters/vault/protector.hpp"
#include "application/push/pull.hpp"
#include "application/push/session_start.hpp"
#include "application/push/sync.hpp"
#include "application/state/stubs.hpp"
#include "bench_store.hpp"
#include "support/fake_tally/fake_tally.hpp"
#include "support/log.hpp"

namespace {

using namespace vq;
// Four benchmarks share one Bench: a fake gateway holding a single company, the encrypted store,
// and an integration whose sync marks each benchmark can set. They run in the order they are
// registered at the end, and that order matters, because the sessions they queue stay in the store
// and the peak memory never falls. Those that need an empty queue clear it first. Requests
// recorded by the gateway are cleared around each measurement, so the byte and request counts
// belong to it alone.
constexpr const char* kGuid = "7f3c9a12-0000-4000-8000-000000000001";
constexpr const char* kName = "Bench Books";

// The integration as the start and the probe read it; every other call succeeds doing nothing.
class BenchIntegrations final : public ports::IntegrationsGateway {
 public:
  // The highest alter ids reported as already synced. The benchmarks set them to decide how much
  // of the books counts as changed.
  std::int64_t master = 0, voucher = 0;
  std::expected<ports::IntegrationRef, ports::IntegrationsError> create_integration(
      const std::string&, std::int64_t) override {
    return ports::IntegrationRef{1};
  }
  std::expected<std::vector<std::int64_t>, ports::IntegrationsError> list_integrations(
      std::int64_t) override {
    return std::vector<std::int64_t>{1};
  }
  std::expected<void, ports::IntegrationsError> delete_integration(std::int64_t) override {
    return {};
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> bind_tally(
      std::int64_t, std::int64_t, const ports::BindTallyRequest&) override {
    return config();
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> tally_config(std::int64_t) override {
    return config();
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> heartbeat(
      std::int64_t, const std::string&, const std::string&) override {
    return config();
  }
  std::expected<ports::Dispatch, ports::IntegrationsError> push_records(
      std::int64_t, const ports::RecordsBatch&) override {
    return ports::Dispatch{};
  }
  std::expected<ports::Dispatch, ports::IntegrationsError> dispatch_status(
      std::int64_t, const std::string&) override {
    return ports::Dispatch{};
  }
  std::expected<void, ports::IntegrationsError> delete_dispatch(std::int64_t,
                                                                const std::string&) override {
    return {};
  }
  std::expected<ports::Dispatch, ports::IntegrationsError> cancel_dispatch(
      std::int64_t, const std::string&) override {
    return ports::Dispatch{};
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> update_watermark(
      std::int64_t, const std::string&, std::optional<std::int64_t>,
      std::optional<std::int64_t>) override {
    // The marks passed in are ignored: they move only when a benchmark sets them, so a start
    // cannot change what the next one sees.
    return config();
  }

 private:
  // The GUID must be the one the fake company and the vault carry, as all three describe the same
  // binding.
  ports::TallyConfig config() const {
    ports::TallyConfig c;
    c.tally_company_guid = kGuid;
    c.last_synced_alterid_master = master;
    c.last_synced_alterid_voucher = voucher;
    return c;
  }
};

// One company with two groups and `ledgers` ledgers, whose alter ids run from 1 to `ledgers`.
// Adding i to a twelve-digit number keeps the last GUID group at twelve digits. Every third
// ledger, from the first on, goes under Sales Accounts and the others under Sundry Debtors.
support::Json scenario(int ledgers) {
  support::Json list = support::Json::array();
  for (int i = 0; i < ledgers; ++i) {
    list.push_back({{"name", "Ledger " + std::to_string(i)},
                    {"guid", "1ed00000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                    {"alter_id", i + 1},
                    {"parent", i % 3 ? "Sundry Debtors" : "Sales Accounts"}});
  }
  support::Json company = {
      {"name", kName}, {"guid", kGuid}, {"books_from", "20240401"}, {"ledgers", list}};
  company["groups"] =
      support::Json::array({{{"name", "Sundry Debtors"}, {"guid", "g1"}, {"alter_id", 1}},
                            {{"name", "Sales Accounts"}, {"guid", "g2"}, {"alter_id", 2}}});
  return {{"product", "prime"}, {"companies", support::Json::array({company})}};
}

// Members are destroyed in reverse order, so the state lets go of the repository and the vault
// before the store removes the folder that holds both files.
struct Bench {
  bench::TempStore store;
  std::unique_ptr<test::FakeTally> tally;
  std::shared_ptr<BenchIntegrations> integrations = std::make_shared<BenchIntegrations>();
  app::SharedState state;

  Bench() {
    tally = std::make_unique<test::FakeTally>(scenario(10'000));
    tally->add_generated_vouchers(kName, 100'000);
    tally::TallyClientConfig config;
    config.address.host = "127.0.0.1";
    // The gateway has to be started before the client is made, since start() returns the port the
    // client connects to.
    config.address.port = tally->start(0);
    auto client = tally::new_tally_client(config);
    if (!client) throw std::runtime_error(client.error().display());
    vault::WrappingKey key{};
    auto vault =
        vault::open_vault(store.dir / "vault.json", vault::make_aes_gcm_protector(key, "bench"));
    auto s = app::AppState::create(*client, integrations, std::make_shared<app::stubs::AuthStub>(),
                                   std::make_shared<app::stubs::DashboardStub>(),
                                   std::make_shared<app::stubs::UploadsStub>(), vault, store.repo);
    (void)vault->set("tally.integration_id", "1");
    (void)vault->set("tally.company_guid", kGuid);
    (void)vault->set("tally.company_name", kName);
    (void)vault->set("tally.vq_company_id", "12");
    state = std::make_shared<const app::AppState>(std::move(s));
  }
  // Stops the gateway while everything else still exists.
  ~Bench() { tally->stop(); }

  // Bytes of every answer to the requests made since the last call (answered again, untimed).
  double answer_bytes() {
    // The sizes come from asking the gateway for each recorded answer again, which keeps the
    // counting out of the timed part. Callers clear the list before measuring, or earlier requests
    // would be counted too.
    double bytes = 0;
    for (const auto& r : tally->requests()) bytes += tally->answer(r.method, r.body).body.size();
    tally->clear_requests();
    return bytes;
  }
};

// Built on the first call and shared afterwards. Each benchmark calls it before its loop, so the
// costly setup is never timed.
Bench& bench() {
  static Bench b;
  return b;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in KiB: 512,000 becomes 500.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_IncrementalStartAfter100Changes(benchmark::State& st) {
  auto& b = bench();
  // Above every alter id in the scenario, where ledgers end at 10,000, so no ledger or group
  // counts as changed. The voucher mark is 99,900, 100 short of the number of vouchers.
  b.integrations->master = 10'002;
  b.integrations->voucher = 100'000 - 100;
  for (auto _ : st) {
    auto r = app::push::start_push(*b.state, false);
    // Reports the benchmark as failed, so that a refused start is not taken for a fast one.
    if (!r) st.SkipWithError(std::string(r.error().code).c_str());
  }
  st.counters["peak_rss_MB"] = peak_rss_mb();
  b.tally->clear_requests();
}

void BM_PullAlone(benchmark::State& st) {
  auto& b = bench();
  b.tally->clear_requests();
  double secs = 0;
  for (auto _ : st) {
    // Timed here as well as by the library, because the rate below needs the seconds.
    secs += seconds_of([&] {
      auto r = app::push::pull_books(*b.state, kName, std::numeric_limits<std::int64_t>::max(),
                                     [] { return std::optional<app::AppError>{}; });
      benchmark::DoNotOptimize(r);
    });
  }
  // Both the bytes and the seconds are totals over all iterations, so the count cancels out.
  st.counters["xml_MB/s"] = b.answer_bytes() / 1e6 / secs;
  st.counters["seconds"] = secs / static_cast<double>(st.iterations());
}

void BM_FullStart(benchmark::State& st) {
  auto& b = bench();
  // The incremental session is still queued: a re-import would be refused while it runs.
  (void)b.state->push_store->clear_company_queue("12");
  b.tally->clear_requests();
  double start_secs = 0;
  for (auto _ : st) {
    start_secs += seconds_of([&] {
      auto r = app::push::start_push(*b.state, true);
      if (!r) st.SkipWithError(std::string(r.error().code).c_str());
    });
  }
  // Must be read before the pull below, whose requests would otherwise be added to the start's.
  const double bytes = b.answer_bytes();
  // The baseline is pulled again here, outside the timed loop, so the ratio does not depend on
  // BM_PullAlone having run.
  const double pull_secs = seconds_of([&] {
    (void)app::push::pull_books(*b.state, kName, std::numeric_limits<std::int64_t>::max(),
                                [] { return std::optional<app::AppError>{}; });
  });
  b.tally->clear_requests();
  const double per = start_secs / static_cast<double>(st.iterations());
  st.counters["xml_MB/s"] = bytes / static_cast<double>(st.iterations()) / 1e6 / per;
  // 1.0 would mean that preparing and queueing cost nothing beyond the pull; 1.5 means half as
  // much again.
  st.counters["vs_pull"] = per / pull_secs;
  st.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_SyncPassNothingChanged(benchmark::State& st) {
  auto& b = bench();
  (void)b.state->push_store->clear_company_queue("12");
  // With the marks set to the gateway's own highest ids, nothing is newer than what was synced. If
  // they cannot be read, both fall back to 0.
  auto marks = b.state->tally->max_alter_ids();
  b.integrations->master = marks ? marks->master : 0;
  b.integrations->voucher = marks ? marks->voucher : 0;
  app::push::AutoSyncLoop loop(b.state);
  loop.look();  // the rising edge runs a start; the passes measured below probe only
  for (int i = 0; i < 20; ++i) loop.look();
  // Drops the requests of the first start and the 20 unmeasured passes, leaving only the measured
  // ones to count.
  b.tally->clear_requests();
  for (auto _ : st) loop.look();
  // An average per pass: 20 requests over 20 passes give 1.0.
  const double pass_requests =
      static_cast<double>(b.tally->requests().size()) / static_cast<double>(st.iterations());
  b.tally->clear_requests();
  (void)app::push::start_push(*b.state, false);
  // One start against the same unchanged books. If it made 10 requests and a pass made 1, vs_start
  // would be 0.1.
  const double start_requests = static_cast<double>(b.tally->requests().size());
  st.counters["tally_requests"] = pass_requests;
  st.counters["vs_start"] = pass_requests / start_requests;
}

BENCHMARK(BM_IncrementalStartAfter100Changes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
// Held to one iteration: the session it queues would still be there for a second, and the queue is
// cleared only before the loop.
BENCHMARK(BM_FullStart)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncPassNothingChanged)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vq::support::log::set_filter(
      vq::support::log::parse_filter("error").value_or(std::vector<vq::support::log::Directive>{}));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
