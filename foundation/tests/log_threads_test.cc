/*
 * Runs logPrint from several threads at once under a captured stderr, then takes the captured text
 * apart line by line. Every line carries its thread, number, length and checksum, and payload
 * rebuilds the data from thread and number alone, so the reading side needs nothing from the
 * writers. All threads are joined inside the capture, which makes the text complete before parsing
 * starts. Two lines mixed together, a cut line or a swapped pair therefore shows up as a mismatch.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 3000;

// Length of line n of a thread: mostly short, some past the formatter's first
// buffer, and every 97th past a pipe's atomic write size.
size_t payloadLength(int n) {
  // Tested before the 11 rule, so a multiple of both, such as 0 or 1067, gets the long form. n =
  // 97 gives 4097 + 2 * 1500 = 7097; the longest is 10097.
  if (n % 97 == 0) return 4097 + static_cast<size_t>(n % 5) * 1500;
  if (n % 11 == 0) return 500 + static_cast<size_t>(n % 40);
  // Runs from 0 to 119; n = 120 gives an empty payload, so a line ending right after "data="
  // occurs too.
  return static_cast<size_t>(n % 120);
}

std::string payload(int thread, int n) {
  std::string s(payloadLength(n), ' ');
  // The largest sum, for thread 7 and n 2999, is 314137705, so the int arithmetic does not
  // overflow before the cast.
  uint32_t x = static_cast<uint32_t>(thread * 7919 + n * 104729 + 1);
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    c = static_cast<char>('!' + (x >> 24) % 94);  // printable, never a line feed
  }
  return s;
}

uint32_t checksum(const std::string& s) {
  uint32_t h = 2166136261u;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

TEST(LogThreads, ConcurrentLinesArriveWholeAndInOrderPerThread) {
  const std::string out = zeltest::captureStderr([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([t] {
        const std::string tag = "T" + std::to_string(t);
        for (int n = 0; n < kLinesPerThread; ++n) {
          const std::string data = payload(t, n);
          logPrint(kLogInfo, tag, "n=%d len=%zu sum=%08x data=%s", n, data.size(), checksum(data), data.c_str());
        }
      });
    }
    for (auto& th : threads) th.join();
  });

  std::vector<int> next(kThreads, 0);
  size_t lines = 0;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    // Must stop the test here: npos + 1 wraps to 0, and the loop would start over forever.
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    ++lines;

    // "YYYY-MM-DD hh:mm:ss.mmm.uuu " then the body (no colour: not a terminal).
    ASSERT_GT(line.size(), 28u) << "line " << lines;
    const std::string stamp = line.substr(0, 28);
    for (size_t i = 0; i < stamp.size(); ++i) {
      const char expected = std::string("dddd-dd-dd dd:dd:dd.ddd.ddd ")[i];
      if (expected == 'd') {
        ASSERT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << "stamp " << stamp;
      } else {
        ASSERT_EQ(stamp[i], expected) << "stamp " << stamp;
      }
    }
    const std::string body = line.substr(28);
    int thread = -1;
    int n = -1;
    size_t length = 0;
    unsigned sum = 0;
    int consumed = 0;
    // %n is not counted in the result, hence 4. If "data=" were missing the result would still be
    // 4, but consumed would stay 0 and the length check below would fail.
    ASSERT_EQ(std::sscanf(body.c_str(), "I/T%d: n=%d len=%zu sum=%08x data=%n", &thread, &n, &length, &sum, &consumed),
              4)
        << "line " << lines << " starts " << body.substr(0, 60);
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << body.substr(0, 60);
    ASSERT_GE(body.size(), static_cast<size_t>(consumed));
    const std::string data = body.substr(static_cast<size_t>(consumed));
    ASSERT_EQ(data.size(), length) << "thread " << thread << " line " << n;
    ASSERT_EQ(checksum(data), sum) << "thread " << thread << " line " << n;
    ASSERT_EQ(data, payload(thread, n));
    // A thread's lines leave in the order it logged them, none missing.
    ASSERT_EQ(n, next[static_cast<size_t>(thread)]) << "thread " << thread;
    ++next[static_cast<size_t>(thread)];
  }
  // The per-line order check cannot notice lines missing at a thread's end; these totals do.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLinesPerThread));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<size_t>(t)], kLinesPerThread) << "thread " << t;
}

}  // namespace
}  // namespace vutil
