// Costs on the hot paths of every command: a log event the filter refuses (the baseline is an empty
// loop), a written event into a sink that drops it, the command-name match, and the strict JSON
// reader against the library's own parser on the same bytes.

#include <benchmark/benchmark.h>

#include "application/commands/table.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace {

using vq::support::log::Level;

// Each benchmark prepares its filter, sink or text before its loop, so that only the call under
// test is timed, and most hand the result to DoNotOptimize so that the work is not removed. The
// log filter outlives the benchmark that sets it, so each log benchmark sets its own and does not
// depend on the order of the runs.
void BM_Baseline_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++i);
}
BENCHMARK(BM_Baseline_EmptyLoop);

void BM_Log_DisabledEvent(benchmark::State& state) {
  vq::support::log::set_filter(*vq::support::log::parse_filter("warn"));
  std::string text = "value";
  for (auto _ : state) {
    // A debug event lies below the "warn" filter, so what is timed is the refusal.
    VQ_DEBUG("vq_adapter_tally::client", "tally request", {"status", 200}, {"error", text});
  }
}
BENCHMARK(BM_Log_DisabledEvent);

void BM_Log_WrittenEvent(benchmark::State& state) {
  vq::support::log::set_filter(*vq::support::log::parse_filter("info"));
  // The sink replaces the current one for this benchmark only; the previous one is put back after
  // the loop.
  auto previous = vq::support::log::set_line_sink(
      [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
  std::string text = "connection refused";
  for (auto _ : state) {
    VQ_WARN("vq_adapter_tally::client", "tally request failed", {"status", 503}, {"elapsed_ms", 12},
            {"error", text});
  }
  vq::support::log::set_line_sink(std::move(previous));
}
BENCHMARK(BM_Log_WrittenEvent);

void BM_CommandNameMatch(benchmark::State& state) {
  // The fourth name differs from the second only in its last letter, so a match on length or
  // prefix alone cannot tell them apart.
  const std::string names[] = {"uploads_create_vendor_ledger", "tally_push_status", "app_info",
                               "tally_push_statux", "nothing_like_it"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The divisor must equal the number of names. The time is a mean over all five.
    benchmark::DoNotOptimize(vq::app::CommandTable::is_command(names[i++ % 5]));
  }
}
BENCHMARK(BM_CommandNameMatch);

std::string sample_document() {
  vq::support::Json rows = vq::support::Json::array();
  for (int i = 0; i < 500; ++i) {
    rows.push_back({{"id", i},
                    {"name", "Invoice " + std::to_string(i)},
                    {"amount", i * 10.5},
                    {"tags", {"a", "b"}}});
  }
  return vq::support::Json{{"data", rows}}.dump();
}

void BM_Json_LibraryParse_Baseline(benchmark::State& state) {
  const std::string text = sample_document();
  for (auto _ : state) benchmark::DoNotOptimize(vq::support::Json::parse(text));
  // Total bytes over all iterations, from which the library reports a rate that can be compared
  // between the two parsers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Json_LibraryParse_Baseline);

void BM_Json_StrictParse(benchmark::State& state) {
  const std::string text = sample_document();
  for (auto _ : state) benchmark::DoNotOptimize(vq::support::parse_json_strict(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Json_StrictParse);

}  // namespace

BENCHMARK_MAIN();
