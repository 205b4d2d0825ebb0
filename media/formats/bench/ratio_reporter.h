// A console reporter that ends the run with one line per comparison, setting
// a measure of our side beside the same measure of its anchor, as their
// ratio. With --benchmark_repetitions the medians of the repetitions are set
// side by side, which a machine shared with other work needs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bench_rounds.h"

namespace zelbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Comparison {
    std::string title, ours, anchor;
    std::string anchorName = "anchor";
    std::string goal = ">= 1.0x";
  };

  // counter: a counter's name ("bytes_per_second", "items_per_second"), or
  // empty for the real time of an iteration; scale divides it for printing.
  RatioReporter(std::vector<Comparison> comparisons, std::string counter, double scale, std::string unit)
      : comparisons_(std::move(comparisons)), counter_(std::move(counter)), scale_(scale), unit_(std::move(unit)) {}
  RatioReporter(std::string title, std::string ours, std::string anchor, std::string counter, double scale,
                std::string unit, std::string goal)
      : RatioReporter({{std::move(title), std::move(ours), std::move(anchor), "anchor", std::move(goal)}},
                      std::move(counter), scale, std::move(unit)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = NameOf(run);
      if (counter_.empty()) {
        values_[name].push_back(run.GetAdjustedRealTime());
        continue;
      }
      const auto it = run.counters.find(counter_);
      if (it != run.counters.end()) values_[name].push_back(it->second.value / scale_);
    }
  }

  // Each comparison's ratio over the runs reported since the last
  // ClearRuns; nullopt where a side measured nothing.
  std::vector<std::optional<double>> Ratios() const {
    std::vector<std::optional<double>> ratios;
    for (const Comparison& c : comparisons_) {
      const double ours = Median(c.ours + "/real_time");
      const double anchor = Median(c.anchor + "/real_time");
      ratios.push_back(ours > 0 && anchor > 0 ? std::optional<double>(ours / anchor) : std::nullopt);
    }
    return ratios;
  }
  void ClearRuns() { values_.clear(); }
  const std::vector<Comparison>& comparisons() const { return comparisons_; }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const Comparison& c : comparisons_) {
      const double ours = Median(c.ours + "/real_time");
      const double anchor = Median(c.anchor + "/real_time");
      if (ours <= 0 || anchor <= 0) continue;
      std::printf("%s: ours %.1f %s, %s %.1f %s, ratio %.3fx (goal %s)\n", c.title.c_str(), ours, unit_.c_str(),
                  c.anchorName.c_str(), anchor, unit_.c_str(), ours / anchor, c.goal.c_str());
    }
  }

 private:
  // The run's name without the warm-up it was given, so comparisons name
  // only the benchmark, its arguments and /real_time.
  static std::string NameOf(const Run& run) {
    std::string name = run.benchmark_name();
    const std::string warmUp = "/min_warmup_time:";
    const size_t at = name.find(warmUp);
    if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
    return name;
  }

  double Median(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::vector<Comparison> comparisons_;
  std::string counter_;
  double scale_;
  std::string unit_;
  std::map<std::string, std::vector<double>> values_;
};

// Runs the registered benchmarks `rounds` times through the reporter and
// prints each comparison's ratio as min / median / max of the rounds, the
// figure a machine shared with other work can give.
inline void runRatioRounds(int rounds, RatioReporter& reporter) {
  const std::vector<zeltest::BenchSpread> spreads = zeltest::runBenchRounds(
      rounds, reporter, [&] { reporter.ClearRuns(); }, [&] { return reporter.Ratios(); });
  for (size_t i = 0; i < spreads.size() && i < reporter.comparisons().size(); ++i) {
    const RatioReporter::Comparison& c = reporter.comparisons()[i];
    if (spreads[i].rounds == 0) continue;
    std::printf("%s over %zu rounds: ratio min %.3fx median %.3fx max %.3fx of %s (goal %s)\n", c.title.c_str(),
                spreads[i].rounds, spreads[i].min, spreads[i].median, spreads[i].max, c.anchorName.c_str(),
                c.goal.c_str());
  }
}

}  // namespace zelbench
