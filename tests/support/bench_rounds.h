// Runs a benchmark program's registered benchmarks several rounds back to
// back and summarises one figure per round (a ratio against the anchor
// measured in the same round), so that a change in the machine's load
// moves both sides of a ratio alike and the spread shows how steady it is.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace zeltest {

struct BenchSpread {
  size_t rounds = 0;
  double min = 0;
  double median = 0;
  double max = 0;
};

// Runs the rounds through reporter; figuresOfRound gives one figure per
// comparison after each round (nullopt where the round measured nothing),
// and the result holds one spread per comparison.
inline std::vector<BenchSpread> runBenchRounds(
    int rounds, benchmark::BenchmarkReporter& reporter, const std::function<void()>& beforeRound,
    const std::function<std::vector<std::optional<double>>()>& figuresOfRound) {
  std::vector<std::vector<double>> figures;
  for (int round = 0; round < rounds; ++round) {
    if (beforeRound) beforeRound();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::vector<std::optional<double>> now = figuresOfRound();
    if (figures.size() < now.size()) figures.resize(now.size());
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i]) figures[i].push_back(*now[i]);
    }
  }
  std::vector<BenchSpread> spreads;
  for (std::vector<double>& f : figures) {
    BenchSpread spread;
    if (!f.empty()) {
      std::sort(f.begin(), f.end());
      spread.rounds = f.size();
      spread.min = f.front();
      spread.median = f[f.size() / 2];
      spread.max = f.back();
    }
    spreads.push_back(spread);
  }
  return spreads;
}

// figureOfRound runs after each round and gives its figure, or nullopt when
// the round measured nothing; beforeRound clears what a round fills.
inline BenchSpread runBenchRounds(int rounds, const std::function<void()>& beforeRound,
                                  const std::function<std::optional<double>()>& figureOfRound) {
  // A reporter of our own: Debian's library frees its default one after a
  // run, and a second run then crashes.
  benchmark::ConsoleReporter reporter;
  return runBenchRounds(rounds, reporter, beforeRound,
                        [&] { return std::vector<std::optional<double>>{figureOfRound()}; })
      .front();
}

}  // namespace zeltest
