#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/message.h"
#include "foundation/msg_queue.h"
#include "foundation/rw_lock.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "tests/support/test_support.h"

namespace vutil::threads {
namespace {

using container::Message;
using container::MsgQueue;

std::shared_ptr<Semaphore> sharedSemaphore() { return makeSemaphore(); }

// Waits the way a service thread with a deadline does, but gives up once
// stallMs of real time passed without an element: a lost wake-up then fails
// the test instead of hanging it.
bool awaitElement(MsgQueue& queue, Semaphore& signal, int64_t stallMs) {
  const int64_t deadline = steadyClockMs() + stallMs;
  while (queue.Size() == 0) {
    if (steadyClockMs() >= deadline) return false;
    signal.WaitUntil(deadline, [&queue] { return queue.Size() == 0; });
  }
  return true;
}

// Polls the queue up to `polls` times, as a busy consumer finishing other
// work would, before it goes to the wait.
void pollBriefly(const MsgQueue& queue, uint32_t polls) {
  for (uint32_t k = 0; k < polls && queue.Size() == 0; ++k) {
  }
}

TEST(WakeUpProtocol, AMillionPingPongRoundsLoseNoWakeUp) {
  constexpr uint32_t kRounds = 1000000;
  constexpr int64_t kStallMs = 20000;
  MsgQueue toEcho;
  MsgQueue toMain;
  auto echoSignal = sharedSemaphore();
  auto mainSignal = sharedSemaphore();
  toEcho.SetDataSignal(echoSignal);
  toMain.SetDataSignal(mainSignal);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> echoSleeps{0};
  uint32_t mainSleeps = 0;

  // Both sides go to their wait after polls of varying length, so that the
  // other side's push lands anywhere on the way: before the drain, between
  // the drain and the wait (the window the predicate closes), or during the
  // sleep. Without the polls the wake-up latency keeps the sides in step and
  // the window is seldom hit. The echo side sleeps without a deadline, exactly
  // as the protocol says.
  std::thread echo([&] {
    for (uint32_t pass = 0;; ++pass) {
      while (toEcho.Size() > 0) {
        std::shared_ptr<Message> message = toEcho.PopFront();
        message->seqNum += 1;
        toMain.Push(std::move(message));
      }
      if (stop) return;
      pollBriefly(toEcho, (pass % 3) * 500);
      echoSignal->Wait([&] {
        const bool idle = toEcho.Size() == 0 && !stop;
        if (idle) echoSleeps.fetch_add(1, std::memory_order_relaxed);
        return idle;
      });
    }
  });

  uint32_t completed = 0;
  uint32_t wrongReplies = 0;
  for (uint32_t i = 0; i < kRounds; ++i) {
    auto message = std::make_shared<Message>();
    message->seqNum = i;
    ASSERT_TRUE(toEcho.Push(message));
    pollBriefly(toMain, (i % 4) * 500);
    if (toMain.Size() == 0) ++mainSleeps;
    if (!awaitElement(toMain, *mainSignal, kStallMs)) break;
    if (toMain.PopFront()->seqNum != i + 1) ++wrongReplies;
    ++completed;
  }
  stop = true;
  echoSignal->PostAll();
  echo.join();
  EXPECT_EQ(completed, kRounds) << "a wake-up was lost in round " << completed;
  EXPECT_EQ(wrongReplies, 0u);
  // Both sides must have reached their wait with nothing to do in a good
  // share of the rounds, or the test proved nothing about wake-ups.
  EXPECT_GT(mainSleeps, kRounds / 10);
  EXPECT_GT(echoSleeps.load(), kRounds / 10);
}

TEST(WakeUpProtocol, APushBetweenTheDrainAndTheWaitIsStillSeen) {
  MsgQueue queue;
  auto signal = sharedSemaphore();
  queue.SetDataSignal(signal);
  // The consumer has drained; the producer pushes before the consumer waits,
  // so its post finds nobody and is lost. The predicate must catch it.
  std::thread producer([&] { queue.Push(std::make_shared<Message>()); });
  producer.join();
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    signal->Wait([&] { return queue.Size() == 0; });
    returned = true;
  });
  const bool sawIt = zeltest::waitFor([&] { return returned.load(); }, 5000);
  if (!sawIt) {
    queue.Clear();
    queue.Push(std::make_shared<Message>());  // frees the stuck consumer
  }
  consumer.join();
  EXPECT_TRUE(sawIt);
}

TEST(WakeUpProtocol, AFullQueueRefusesAndItsProducerWaitsForRoom) {
  constexpr uint32_t kMessages = 20000;
  MsgQueue queue(1);
  auto data = sharedSemaphore();
  auto space = sharedSemaphore();
  queue.SetDataSignal(data);
  queue.SetSpaceSignal(space);
  ASSERT_TRUE(queue.Push(std::make_shared<Message>()));
  EXPECT_FALSE(queue.Push(std::make_shared<Message>()));
  EXPECT_EQ(queue.Size(), 1);
  queue.Clear();

  std::thread producer([&] {
    for (uint32_t i = 0; i < kMessages; ++i) {
      auto message = std::make_shared<Message>();
      message->seqNum = i;
      while (!queue.Push(message)) space->Wait([&] { return queue.Full(); });
    }
  });
  uint32_t received = 0;
  uint32_t outOfOrder = 0;
  while (received < kMessages) {
    if (!awaitElement(queue, *data, 20000)) break;
    if (queue.PopFront()->seqNum != received) ++outOfOrder;
    ++received;
  }
  producer.join();
  EXPECT_EQ(received, kMessages);
  EXPECT_EQ(outOfOrder, 0u);
}

TEST(WakeUpProtocol, ManyProducersOneConsumerLoseAndReorderNothing) {
  constexpr int kProducers = 4;
  constexpr uint32_t kEach = 50000;
  MsgQueue queue;
  auto signal = sharedSemaphore();
  queue.SetDataSignal(signal);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (uint32_t i = 0; i < kEach; ++i) {
        auto message = std::make_shared<Message>();
        message->id = p;
        message->seqNum = i;
        queue.Push(std::move(message));
      }
    });
  }
  std::vector<uint32_t> next(kProducers, 0);
  uint32_t total = 0;
  uint32_t outOfOrder = 0;
  while (total < kProducers * kEach) {
    if (!awaitElement(queue, *signal, 20000)) break;
    while (queue.Size() > 0) {
      std::shared_ptr<Message> message = queue.PopFront();
      if (message->seqNum != next[static_cast<size_t>(message->id)]++) ++outOfOrder;
      ++total;
    }
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(total, kProducers * kEach);
  EXPECT_EQ(outOfOrder, 0u);
}

TEST(Semaphore, PostWakesOneWaiterAndPostAllWakesEveryOne) {
  constexpr int kWaiters = 4;
  ManualClock manual;
  ScopedClockOverride installed(manual);
  Semaphore semaphore;
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      semaphore.WaitUntil(int64_t{1} << 50, [] { return true; });
      ++returned;
    });
  }
  ASSERT_TRUE(zeltest::waitFor([&] { return manual.WaiterCount() == kWaiters; }));
  semaphore.Post();
  ASSERT_TRUE(zeltest::waitFor([&] { return returned == 1 && manual.WaiterCount() == kWaiters - 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned.load(), 1);
  semaphore.PostAll();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(returned.load(), kWaiters);
  EXPECT_EQ(manual.SteadyMs(), 0);
}

TEST(Semaphore, AServiceLoopSleepsUntilItsDeadlineOnTheManualClock) {
  ManualClock manual;
  ScopedClockOverride installed(manual);
  MsgQueue queue;
  auto signal = sharedSemaphore();
  queue.SetDataSignal(signal);
  std::atomic<int> handled{0};
  std::atomic<int> timerRuns{0};
  std::atomic<bool> stop{false};

  std::thread service([&] {
    int64_t deadline = 1000;
    for (;;) {
      while (queue.Size() > 0) {
        queue.PopFront();
        ++handled;
      }
      if (stop) return;
      if (steadyClockMs() >= deadline) {
        ++timerRuns;
        deadline = steadyClockMs() + 1000;
      }
      signal->WaitUntil(deadline, [&] { return queue.Size() == 0 && !stop; });
    }
  });
  auto asleep = [&] { return zeltest::waitFor([&] { return manual.WaiterCount() == 1; }); };

  ASSERT_TRUE(asleep());
  queue.Push(std::make_shared<Message>());
  ASSERT_TRUE(zeltest::waitFor([&] { return handled == 1; }));
  ASSERT_TRUE(asleep());
  manual.AdvanceMs(999);
  EXPECT_EQ(manual.WaiterCount(), 1);
  EXPECT_EQ(timerRuns.load(), 0);
  manual.AdvanceMs(1);
  ASSERT_TRUE(zeltest::waitFor([&] { return timerRuns == 1; }));
  ASSERT_TRUE(asleep());
  manual.AdvanceMs(2500);  // well past the next deadline: one run, then 4500
  ASSERT_TRUE(zeltest::waitFor([&] { return timerRuns == 2; }));

  stop = true;
  signal->Post();
  service.join();
  EXPECT_EQ(handled.load(), 1);
}

TEST(SequenceGenerator, ThreadsDrawDistinctIdentifiers) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50000;
  container::SequenceGenerator generator(1);
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[static_cast<size_t>(t)].push_back(generator.Next());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& part : drawn) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1u << 24);
  EXPECT_EQ(all.back(), (1u << 24) + kThreads * kEach - 1);
}

struct GuardedValue {
  RWLock lock;
  int value ZEL_GUARDED_BY(lock) = 0;
};

TEST(RWLock, ReadersShareItAndAWriterExcludesThem) {
  GuardedValue guarded;
  guarded.lock.Init();
  // Each reader waits, holding its shared lock, until the other is inside too.
  std::atomic<int> inside{0};
  std::atomic<int> sawBoth{0};
  auto reader = [&] {
    SharedLock hold(guarded.lock);
    ++inside;
    if (zeltest::waitFor([&] { return inside == 2; }, 5000)) ++sawBoth;
    EXPECT_EQ(guarded.value, 0);
  };
  std::thread first(reader);
  std::thread second(reader);
  first.join();
  second.join();
  EXPECT_EQ(sawBoth.load(), 2);

  std::atomic<bool> readerIn{false};
  guarded.lock.LockExclusive();
  std::thread late([&] {
    SharedLock hold(guarded.lock);
    EXPECT_EQ(guarded.value, 1);
    readerIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(readerIn.load());
  guarded.value = 1;
  guarded.lock.UnlockExclusive();
  late.join();
  EXPECT_TRUE(readerIn.load());
  {
    ExclusiveLock hold(guarded.lock);
    guarded.value = 2;
  }
}

}  // namespace
}  // namespace vutil::threads
