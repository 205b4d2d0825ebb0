// The console reporter of the formats benchmarks: Google Benchmark's own
// output, then each of ours beside the peer it is measured against, in MB/s
// and as a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zelbench {

class PairRatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Pair {
    std::string label, ours, peer, peerName;
  };
  explicit PairRatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) mbPerSecond_[run.benchmark_name()] = it->second.value / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const Pair& p : pairs_) {
      const auto ours = mbPerSecond_.find(p.ours + "/real_time");
      const auto peer = mbPerSecond_.find(p.peer + "/real_time");
      if (ours == mbPerSecond_.end() || peer == mbPerSecond_.end()) continue;
      std::printf("%s: ours %.0f MB/s, %s %.0f MB/s, ratio %.2fx (goal >= 1.0x)\n", p.label.c_str(), ours->second,
                  p.peerName.c_str(), peer->second, ours->second / peer->second);
    }
  }

 private:
  std::vector<Pair> pairs_;
  std::map<std::string, double> mbPerSecond_;
};

}  // namespace zelbench
