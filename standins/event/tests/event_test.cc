// The event layer: auto and manual reset, waits on several events and on the
// thread's messages, WM_QUIT, timed waits that only a clock move ends.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/clock.h"
#include "standins/event/event.h"
#include "tests/support/test_support.h"

namespace vutil::platform {
namespace {

// A timeout of 0 makes each wait a plain check, so the test needs no second thread.
TEST(EventTest, ResetModesAndWaitResults) {
  Event autoReset;
  Event manual(true, false);
  Event* both[] = {&autoReset, &manual};
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT);
  autoReset.Set();
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT);  // consumed
  manual.Set();
  EXPECT_EQ(WaitForSingleObject(&manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(&manual, 0), WAIT_OBJECT_0);  // stays set
  manual.Reset();
  EXPECT_EQ(WaitForSingleObject(&manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_FAILED);
}

TEST(EventTest, MessagesWakeAMessageWaitAndQuitArrives) {
  // Never set, so only a message ends the worker's wait, reported as WAIT_OBJECT_0 + 1 because one
  // event is passed.
  Event never;
  Event* events[] = {&never};
  EXPECT_FALSE(PostThreadMessage(0xFFFFFF, WM_USER, 0, 0));
  ThreadId worker = 0;
  Event ready;
  std::vector<uint32_t> seen;
  std::thread t([&] {
    // Creates the worker's queue before ready is set; a post made earlier would fail, as the one
    // above does.
    worker = GetCurrentThreadId();
    ready.Set();
    for (;;) {
      if (MsgWaitForMultipleObjects(1, events, false, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0 + 1) continue;
      Msg msg;
      bool quit = false;
      // A single wake-up may cover both posts, so the queue is emptied before quit is acted on.
      while (PeekMessage(&msg, PM_REMOVE)) {
        seen.push_back(msg.message);
        quit = quit || msg.message == WM_QUIT;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      if (quit) return;
    }
  });
  ASSERT_EQ(WaitForSingleObject(&ready, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(worker, WM_USER + 1, 7, 8));
  EXPECT_TRUE(PostThreadMessage(worker, WM_QUIT, 0, 0));
  // After the join, seen can be read without a lock and the worker's queue has been erased.
  t.join();
  EXPECT_EQ(seen, (std::vector<uint32_t>{WM_USER + 1, WM_QUIT}));
  // The queue went with the thread.
  EXPECT_FALSE(PostThreadMessage(worker, WM_USER, 0, 0));
}

TEST(EventTest, TimedWaitEndsOnlyWhenTheClockMoves) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  Event never;
  uint32_t result = 0;
  std::thread t([&] { result = WaitForSingleObject(&never, 100); });
  // The wait must have taken its deadline before the clock moves; otherwise its 100 ms would count
  // from the later time.
  ASSERT_TRUE(zeltest::waitFor([] { return armedTimedWaits() == 1; }));
  clock.AdvanceMs(99);
  ASSERT_TRUE(zeltest::waitFor([] { return armedTimedWaits() == 1; }));
  // This makes 100 ms in total. Reaching the deadline is enough, as waitFor compares with >=.
  clock.AdvanceMs(1);
  t.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  EXPECT_EQ(armedTimedWaits(), 0);
}

}  // namespace
}  // namespace vutil::platform
