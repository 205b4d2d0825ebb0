/*
 * Checks the thread-name, system-error and clock helpers against the running Linux kernel: names
 * are read back after being set, the disk error comes from a write that fails, and elapsed time
 * from a short sleep.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system_clock.h"
#include "platform/system_error.h"
#include "platform/thread_name.h"
#include "tests/support/test_support.h"

namespace vutil::platform {
namespace {

using zeltest::currentThreadName;

TEST(ThreadName, LongNamesAreCutToTheKernelLimit) {
  // The names are set on a throwaway thread, so the test runner's own thread keeps its name.
  std::thread([] {
    EXPECT_EQ(setCurrentThreadName("ServiceGateway"), 0);
    EXPECT_EQ(currentThreadName(), "ServiceGateway");
    EXPECT_EQ(setCurrentThreadName("MediaMasterThread"), 0);
    EXPECT_EQ(currentThreadName(), "MediaMasterThre");
    EXPECT_EQ(setCurrentThreadName(nullptr), -1);
    EXPECT_EQ(currentThreadName(), "MediaMasterThre");
  }).join();
}

TEST(SystemError, DiskFullIsRecognisedFromARealWrite) {
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Unbuffered, so fputc itself reaches the device and fails; a buffered stream would accept the
  // character and fail only on flush.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(std::fputc('x', full), EOF);
  EXPECT_TRUE(IsDiskFullError(lastSystemError()));
  std::fclose(full);
  EXPECT_TRUE(IsDiskFullError(EDQUOT));
  EXPECT_FALSE(IsDiskFullError(EACCES));
  EXPECT_FALSE(IsDiskFullError(0));
}

TEST(SystemClock, ClocksMoveForwardInTheirUnits) {
  const int64_t m1 = monotonicMs();
  const int64_t r1 = realtimeTicks100ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Allows 1 ms of slack under the 20 ms sleep; 190000 ticks of 100 ns are the same 19 ms.
  EXPECT_GE(monotonicMs() - m1, 19);
  EXPECT_GE(realtimeTicks100ns() - r1, 190000);
  // 2020-01-01 in 100-ns ticks: the wall clock is in the right era and unit.
  EXPECT_GT(r1, int64_t{1577836800} * 10000000);
}

}  // namespace
}  // namespace vutil::platform
