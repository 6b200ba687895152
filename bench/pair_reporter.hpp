#pragma once
// The console report, keeping each run's real time per iteration by name, so that a program can
// put each figure beside its baseline from the same run.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq::bench {

class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The times of the runs named `a` and `b`, when both ran without an error.
  std::optional<std::pair<double, double>> pair(const std::string& a, const std::string& b) const {
    const auto first = times_.find(a);
    const auto second = times_.find(b);
    if (first == times_.end() || second == times_.end()) return std::nullopt;
    return std::pair{first->second, second->second};
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace vq::bench
