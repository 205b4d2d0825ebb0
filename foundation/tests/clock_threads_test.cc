/*
 * Tests timed semaphore waits against a clock that moves when the test advances it, and one wait
 * on the machine's own clock. The manual-clock tests install their override before waiting, and
 * those with threads poll WaiterCount until the threads are blocked, so that advancing or posting
 * cannot come too early.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

TEST(ManualClock, AdvancingWakesOnlyWaitersWhoseDeadlinePassed) {
  ManualClock manual;
  ScopedClockOverride installed(manual);
  threads::Semaphore early;
  threads::Semaphore late;
  std::atomic<int> woken{0};

  std::thread a([&] {
    early.WaitUntil(100, [] { return true; });
    woken |= 1;
  });
  std::thread b([&] {
    late.WaitUntil(500, [] { return true; });
    woken |= 2;
  });
  ASSERT_TRUE(zeltest::waitFor([&] { return manual.WaiterCount() == 2; }));

  // 99 is one short of the first deadline, so both threads stay blocked; one more millisecond
  // reaches 100 exactly and frees just the first.
  manual.AdvanceMs(99);
  EXPECT_EQ(manual.WaiterCount(), 2);
  manual.AdvanceMs(1);
  a.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(manual.WaiterCount(), 1);

  manual.AdvanceMs(400);
  b.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(manual.SteadyMs(), 500);
}

TEST(ManualClock, PastDeadlineAndFalsePredicateDoNotBlock) {
  ManualClock manual;
  ScopedClockOverride installed(manual);
  manual.AdvanceMs(1000);
  threads::Semaphore s;
  s.WaitUntil(1000, [] { return true; });
  s.WaitUntil(5000, [] { return false; });
  s.WaitUntil(5000, {});
  s.Wait({});
  EXPECT_EQ(manual.WaiterCount(), 0);
}

TEST(ManualClock, PostEndsATimedWaitBeforeItsDeadline) {
  ManualClock manual;
  ScopedClockOverride installed(manual);
  threads::Semaphore s;
  std::atomic<bool> flag{false};
  std::thread t([&] { s.WaitUntil(1000000, [&] { return !flag.load(); }); });
  ASSERT_TRUE(zeltest::waitFor([&] { return manual.WaiterCount() == 1; }));
  // The flag must change before the post, or the woken thread could still find its predicate true
  // and wait on.
  flag = true;
  s.Post();
  t.join();
  EXPECT_EQ(manual.SteadyMs(), 0);
}

TEST(MachineClock, TimedWaitEndsAtItsDeadline) {
  threads::Semaphore s;
  const int64_t start = steadyClockMs();
  s.WaitFor(30, [] { return true; });
  EXPECT_GE(steadyClockMs() - start, 29);
  EXPECT_GT(systemClockMs(), int64_t{1577836800000});
}

}  // namespace
}  // namespace vutil
