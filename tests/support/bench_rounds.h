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

// figureOfRound runs after each round and gives its figure, or nullopt when
// the round measured nothing; beforeRound clears what a round fills.
inline BenchSpread runBenchRounds(int rounds, const std::function<void()>& beforeRound,
                                  const std::function<std::optional<double>()>& figureOfRound) {
  // A reporter of our own: Debian's library frees its default one after a
  // run, and a second run then crashes.
  benchmark::ConsoleReporter reporter;
  std::vector<double> figures;
  for (int round = 0; round < rounds; ++round) {
    if (beforeRound) beforeRound();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto figure = figureOfRound()) figures.push_back(*figure);
  }
  BenchSpread spread;
  if (figures.empty()) return spread;
  std::sort(figures.begin(), figures.end());
  spread.rounds = figures.size();
  spread.min = figures.front();
  spread.median = figures[figures.size() / 2];
  spread.max = figures.back();
  return spread;
}

}  // namespace zeltest
