#pragma once
// The console report, keeping each run's real time per iteration by name, so that a program can
// put each figure beside its baseline from the same run.
//
// With repetitions a benchmark's time is the median of its repetitions (so that it is there with
// --benchmark_report_aggregates_only too, and one slow repetition does not decide it); without,
// the run's own.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vq::bench {

class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          times_[name] = r.GetAdjustedRealTime();
          from_median_.insert(name);
        }
      } else if (!from_median_.contains(name)) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The time of the run named `name`, in the benchmark's unit, when it ran without an error.
  std::optional<double> time(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

  // The times of the runs named `a` and `b`, when both ran without an error.
  std::optional<std::pair<double, double>> pair(const std::string& a, const std::string& b) const {
    const auto first = time(a);
    const auto second = time(b);
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> from_median_;
};

}  // namespace vq::bench
