// A console reporter that ends the run with one line setting a measure of
// our side beside the same measure of its anchor, as their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zelbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // counter: a counter's name ("bytes_per_second", "items_per_second"), or
  // empty for the real time of an iteration; scale divides it for printing.
  RatioReporter(std::string title, std::string ours, std::string anchor, std::string counter, double scale,
                std::string unit, std::string goal)
      : title_(std::move(title)), ours_(std::move(ours)), anchor_(std::move(anchor)), counter_(std::move(counter)),
        scale_(scale), unit_(std::move(unit)), goal_(std::move(goal)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      if (counter_.empty()) {
        values_[run.benchmark_name()] = run.GetAdjustedRealTime();
        continue;
      }
      const auto it = run.counters.find(counter_);
      if (it != run.counters.end()) values_[run.benchmark_name()] = it->second.value / scale_;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = values_.find(ours_ + "/real_time");
    const auto anchor = values_.find(anchor_ + "/real_time");
    if (ours == values_.end() || anchor == values_.end() || anchor->second == 0) return;
    std::printf("\n%s: ours %.1f %s, anchor %.1f %s, ratio %.3fx (goal %s)\n", title_.c_str(), ours->second,
                unit_.c_str(), anchor->second, unit_.c_str(), ours->second / anchor->second, goal_.c_str());
  }

 private:
  std::string title_, ours_, anchor_, counter_;
  double scale_;
  std::string unit_, goal_;
  std::map<std::string, double> values_;
};

}  // namespace zelbench
