/*
 * Covers the linked queue and what travels through it: capacity, order, element lifetime and
 * signals, then sequence numbers, messages and thread names. Most tests run on one thread. The
 * signal test instead attaches a WakeCounter to each of the queue's two signals and compares wake
 * counts after every operation, waiting for both counter threads to block again before the next
 * one. A manual clock supplies the number of blocked waiters that this handshake relies on.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/msg_queue.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "foundation/thread_name.h"
#include "tests/support/test_support.h"

namespace vutil::container {
namespace {

using threads::Semaphore;

TEST(LinkQueue, CapacityOfZeroOrLessMeansIntMax) {
  const struct {
    int given;
    int expected;
  } cases[] = {{0, INT_MAX}, {-5, INT_MAX}, {INT_MIN, INT_MAX}, {1, 1}, {2, 2}};
  for (const auto& c : cases) {
    LinkQueue<int> queue(c.given);
    EXPECT_EQ(queue.Capacity(), c.expected) << "given " << c.given;
    // A limit of zero taken literally would refuse this push.
    EXPECT_TRUE(queue.Push(7));
    EXPECT_EQ(queue.Size(), 1);
  }
}

TEST(LinkQueue, FullQueueRefusesAndKeepsWhatItHolds) {
  // The capacity rules must be the same with and without locking; one thread is enough to show
  // that.
  for (const bool locked : {true, false}) {
    LinkQueue<int> queue(2, locked);
    EXPECT_TRUE(queue.Push(1));
    EXPECT_TRUE(queue.Push(2));
    EXPECT_TRUE(queue.Full());
    EXPECT_FALSE(queue.Push(3));
    EXPECT_EQ(queue.Size(), 2);
    // Frees one slot, so 4 is accepted behind 2 and the remaining elements come out as 2, 4.
    EXPECT_EQ(queue.PopFront(), 1);
    EXPECT_TRUE(queue.Push(4));
    EXPECT_EQ(queue.PopFront(), 2);
    EXPECT_EQ(queue.PopFront(), 4);
    EXPECT_EQ(queue.Size(), 0);
  }
}

TEST(LinkQueue, EmptyQueuePopThrowsAndTryPopLeavesItsOutputAlone) {
  LinkQueue<int> queue;
  // Caught by hand rather than with EXPECT_THROW because the message text is checked as well as
  // the type.
  try {
    queue.PopFront();
    ADD_FAILURE() << "PopFront on an empty queue returned";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "empty queue!");
  }
  // A value the queue never holds, so any write by the failed TryPopFront would show.
  int out = 42;
  EXPECT_FALSE(queue.TryPopFront(&out));
  EXPECT_EQ(out, 42);
  EXPECT_TRUE(queue.Push(5));
  EXPECT_TRUE(queue.TryPopFront(&out));
  EXPECT_EQ(out, 5);
}

TEST(LinkQueue, ClearAndDestructionReleaseEveryElement) {
  auto first = std::make_shared<Message>();
  auto second = std::make_shared<Message>();
  std::weak_ptr<Message> watchFirst = first;
  std::weak_ptr<Message> watchSecond = second;
  {
    MsgQueue queue(4);
    // Moving hands over the test's only strong reference. With a copy kept here, the weak pointer
    // could not expire on Clear.
    queue.Push(std::move(first));
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0);
    EXPECT_TRUE(watchFirst.expired());
    // Left in the queue on purpose: the end of this scope destroys the queue with one element
    // still inside.
    queue.Push(std::move(second));
    EXPECT_FALSE(watchSecond.expired());
  }
  EXPECT_TRUE(watchSecond.expired());
}

// Counts how often a Semaphore ends a timed wait under a manual clock, so
// that a test can see each post. The waiter is registered with the clock
// exactly while it is blocked, which lets the test act only once it sleeps.
class WakeCounter {
 public:
  WakeCounter() : signal_(threads::makeSemaphore()), thread_([this] { Loop(); }) {}
  ~WakeCounter() {
    // stop_ has to be set before the post. In the other order the thread could wake, still read
    // false and go back to sleep, and the join would hang.
    stop_ = true;
    signal_->PostAll();
    thread_.join();
  }

  const std::shared_ptr<Semaphore>& signal() const { return signal_; }
  int wakes() const { return wakes_.load(); }

 private:
  void Loop() {
    while (!stop_) {
      signal_->WaitUntil(kFarMs, [this] { return !stop_.load(); });
      // A return from the wait counts only while stop_ is false, so the destructor's own post does
      // not add a wake.
      if (!stop_) ++wakes_;
    }
  }

  // 2^50 ms, a deadline the manual clock does not reach in these tests, so a wait does not end by
  // timeout and inflate the count.
  static constexpr int64_t kFarMs = int64_t{1} << 50;
  std::atomic<bool> stop_{false};
  std::atomic<int> wakes_{0};
  std::shared_ptr<Semaphore> signal_;
  // Declared last because the thread starts in the constructor and uses the members above at once;
  // they must already be initialised.
  std::thread thread_;
};

TEST(LinkQueueSignals, EachPushAndRemovalPostsOnceAndNothingElsePosts) {
  ManualClock manual;
  // Installed before the counters, whose threads start waiting during construction. Being declared
  // earlier, the clock also outlives those threads.
  ScopedClockOverride installed(manual);
  MsgQueue queue(2);
  WakeCounter data;
  WakeCounter space;
  queue.SetDataSignal(data.signal());
  queue.SetSpaceSignal(space.signal());
  // Matching counts alone are not enough: a WaiterCount of 2 shows that both threads have gone
  // back to sleep, so the next post finds its waiter blocked and is counted separately.
  auto settled = [&](int dataWakes, int spaceWakes) {
    return zeltest::waitFor(
        [&] { return data.wakes() == dataWakes && space.wakes() == spaceWakes && manual.WaiterCount() == 2; });
  };
  ASSERT_TRUE(settled(0, 0));

  ASSERT_TRUE(queue.Push(std::make_shared<Message>()));
  ASSERT_TRUE(settled(1, 0));
  ASSERT_TRUE(queue.Push(std::make_shared<Message>()));
  ASSERT_TRUE(settled(2, 0));
  queue.PopFront();
  ASSERT_TRUE(settled(2, 1));
  std::shared_ptr<Message> out;
  ASSERT_TRUE(queue.TryPopFront(&out));
  ASSERT_TRUE(settled(2, 2));

  // None of these may post: a refused push, a failed removal, Clear.
  ASSERT_TRUE(queue.Push(std::make_shared<Message>()));
  ASSERT_TRUE(settled(3, 2));
  ASSERT_TRUE(queue.Push(std::make_shared<Message>()));
  ASSERT_TRUE(settled(4, 2));
  EXPECT_FALSE(queue.Push(std::make_shared<Message>()));
  queue.Clear();
  EXPECT_THROW(queue.PopFront(), std::out_of_range);
  EXPECT_FALSE(queue.TryPopFront(&out));
  // No wake is expected, so there is no condition to wait for; real time is allowed to pass for a
  // stray one to show up. The totals stay at 4 pushes and 2 removals.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(data.wakes(), 4);
  EXPECT_EQ(space.wakes(), 2);
}

TEST(SequenceGenerator, KindSitsInTheTopByteAndTheCountStartsAtZero) {
  const struct {
    uint8_t kind;
    uint32_t first;
  } cases[] = {{0, 0x00000000u}, {1, 0x01000000u}, {4, 0x04000000u}, {6, 0x06000000u}, {255, 0xFF000000u}};
  for (const auto& c : cases) {
    SequenceGenerator generator(c.kind);
    EXPECT_EQ(generator.Next(), c.first);
    EXPECT_EQ(generator.Next(), c.first + 1);
    const uint32_t third = generator.Next();
    EXPECT_EQ(third, c.first + 2);
    EXPECT_EQ(SequenceGenerator::KindOf(third), c.kind);
  }
}

TEST(SequenceGenerator, CountWrapsAfter16777216CallsAndKeepsTheKind) {
  SequenceGenerator generator(6);
  uint32_t mismatches = 0;
  // Runs through all 2^24 counts. Mismatches are tallied and checked once instead of making an
  // expectation for each of the 16777216 calls.
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    if (generator.Next() != ((6u << 24) | i)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  // The wrap must not carry into the kind: after 0x06FFFFFF comes 0x06000000, not 0x07000000.
  EXPECT_EQ(generator.Next(), 6u << 24);
  EXPECT_EQ(generator.Next(), (6u << 24) | 1);
}

TEST(Message, ToStringPrintsTheIdSignedAndTheSequenceNumberUnsigned) {
  // The extremes tell the two formats apart: 2147483648 read as signed would print as -2147483648.
  const struct {
    int32_t id;
    uint32_t seqNum;
    const char* expected;
  } cases[] = {
      {0, 0, "(id: 0, seqNum: 0)"},
      {3, 16777217u, "(id: 3, seqNum: 16777217)"},
      {-7, 4294967295u, "(id: -7, seqNum: 4294967295)"},
      {INT32_MIN, 2147483648u, "(id: -2147483648, seqNum: 2147483648)"},
  };
  EXPECT_EQ(Message().ToString(), "(id: 0, seqNum: 0)");
  for (const auto& c : cases) {
    Message message;
    message.id = c.id;
    message.seqNum = c.seqNum;
    EXPECT_EQ(message.ToString(), c.expected);
  }
}

TEST(Message, CallbackMessageIsHandledWithItselfAfterTheQueue) {
  auto message = makeCallbackMessage();
  EXPECT_FALSE(message->callback);
  EXPECT_EQ(message->shared_from_this().get(), message.get());
  message->id = 9;
  std::shared_ptr<Message> handled;
  message->callback = [&handled](std::shared_ptr<Message> self) { handled = std::move(self); };

  MsgQueue queue;
  ASSERT_TRUE(queue.Push(message));
  std::shared_ptr<Message> taken = queue.PopFront();
  // The queue hands back a plain Message pointer, so the cast shows that the dynamic type survived
  // the trip before its callback is used.
  auto* asCallback = dynamic_cast<CallbackMessage*>(taken.get());
  ASSERT_NE(asCallback, nullptr);
  asCallback->callback(taken);
  EXPECT_EQ(handled.get(), message.get());
  EXPECT_EQ(handled->id, 9);
}

TEST(SetThreadName, NamesTheCallingThreadAndRefusesNull) {
  const struct {
    const char* name;
    int result;
    const char* seen;  // what the kernel reports afterwards
  } cases[] = {
      {nullptr, -1, "before"},
      {"ServiceGateway", 0, "ServiceGateway"},
      {"MediaMasterThread", 0, "MediaMasterThre"},
  };
  for (const auto& c : cases) {
    // Matches neither expected result, so a call that did not store its result would fail the
    // check.
    int result = 99;
    char seen[32] = {};
    // A thread of its own for each case keeps the test runner's name unchanged.
    std::thread worker([&] {
      // A known starting name shows that the null case leaves it alone. Linux keeps at most 15
      // characters, so the 17 of "MediaMasterThread" lose their last two while the call still
      // reports 0.
      pthread_setname_np(pthread_self(), "before");
      result = threads::setThreadName(c.name);
      pthread_getname_np(pthread_self(), seen, sizeof seen);
    });
    worker.join();
    EXPECT_EQ(result, c.result) << (c.name ? c.name : "null");
    EXPECT_STREQ(seen, c.seen);
  }
}

}  // namespace
}  // namespace vutil::container
