// A console reporter that ends the run with one line per comparison, setting
// a measure of our side beside the same measure of its anchor, as their
// ratio. With --benchmark_repetitions the medians of the repetitions are set
// side by side, which a machine shared with other work needs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace zelbench
