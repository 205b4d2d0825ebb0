/*
 * Reads the two POSIX clocks and folds seconds and nanoseconds into one 64-bit count.
 */
#include "platform/system_clock.h"

#include <time.h>

namespace vutil::platform {

int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The division truncates: 2 s and 1999999 ns give 2001.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t realtimeTicks100ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

}  // namespace vutil::platform
