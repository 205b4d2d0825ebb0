// A player on its own thread: starting and stopping it, and letting its
// last reference go while the thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "media/player/player.h"
#include "media/player/tests/scripted_player.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using test::eventually;
using test::withWatchdog;

// A business player in miniature: it marks a program active when it
// starts and ends it when asked, both from its own thread's steps.
class OwnThreadPlayer : public Player {
 public:
  OwnThreadPlayer() : Player(true) {}
  // Business players post their last requests as they go; the post wakes
  // the semaphore the own thread sleeps on, which must not be held then.
  ~OwnThreadPlayer() override { SetAudioOff(true, 7); }

  int Step() override {
    if (!marked_.exchange(true)) ReportProgramFinished(1, 7, 0);
    if (endProgram.exchange(false)) ReportProgramFinished(0, 7, 0);
    passes.fetch_add(1);
    return Player::Step();
  }

  std::atomic<bool> endProgram{false};
  std::atomic<int> passes{0};

 private:
  std::atomic<bool> marked_{false};
};

TEST(PlayerOwnThread, StartStopCyclesEndAndLeaveNoThread) {
  const int threadsBefore = test::baselineThreadCount();
  auto player = std::make_shared<OwnThreadPlayer>();
  withWatchdog([&] {
    for (int i = 0; i < 1000; ++i) {
      player->StartThread();
      player->StopThread();  // often before the thread's first pass
    }
  });
  player.reset();
  EXPECT_TRUE(eventually([&] { return test::threadCount() == threadsBefore; }));
}

TEST(PlayerOwnThread, WrongStateCallsOnlyLog) {
  zeltest::LogCapture log;
  auto shared = std::make_shared<Player>(false);
  shared->StartThread();
  shared->StopThread();
  EXPECT_EQ(log.Count("player not run independent thread"), 2);
  auto own = std::make_shared<OwnThreadPlayer>();
  own->StopThread();
  EXPECT_EQ(log.Count("player, already stopped"), 1);
  own->StartThread();
  own->StartThread();
  EXPECT_EQ(log.Count("player, already running"), 1);
}

TEST(PlayerOwnThread, TheLastProgramEndingStopsTheThread) {
  auto player = std::make_shared<OwnThreadPlayer>();
  ASSERT_TRUE(player->Start());
  ASSERT_TRUE(eventually([&] { return player->IsStopped(7) == 0; }));
  player->endProgram = true;
  ASSERT_TRUE(player->SetPlayType(1, 7));  // wakes the thread for the step that ends it
  ASSERT_TRUE(eventually([&] { return player->IsStopped(7) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the ending pass completes
  const int passes = player->passes;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(player->passes, passes);  // the thread left its loop
}

// The owner lets go of the player as soon as its last program ends, from
// inside the status function (on the player's thread) or from elsewhere.
TEST(PlayerOwnThread, DroppingTheLastReferenceRightAfterTheLastProgramEnds) {
  for (const bool fromStatusFunction : {true, false}) {
    SCOPED_TRACE(fromStatusFunction ? "in the status function" : "from another thread");
    const int threadsBefore = test::baselineThreadCount();
    std::mutex ownerMutex;
    auto owner = std::make_shared<OwnThreadPlayer>();
    std::weak_ptr<OwnThreadPlayer> watch = owner;
    std::promise<void> ended;
    std::atomic<bool> endedOnce{false};
    owner->SetStatusFunction(
        [&](Player::StatusType type, const MediaID&, void*) {
          if (type != Player::kStatusRunState || !watch.lock() || watch.lock()->IsStopped(7) == 0) return;
          if (endedOnce.exchange(true)) return;
          if (fromStatusFunction) {
            std::lock_guard<std::mutex> lock(ownerMutex);
            owner.reset();
          }
          ended.set_value();
        },
        nullptr);
    std::weak_ptr<OwnThreadPlayer> player = owner;
    ASSERT_TRUE(owner->Start());
    ASSERT_TRUE(eventually([&] {
      auto p = player.lock();
      return p && p->passes > 0;
    }));
    {
      auto p = player.lock();
      p->endProgram = true;
      p->SetPlayType(1, 7);
    }
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    if (!fromStatusFunction) {
      std::lock_guard<std::mutex> lock(ownerMutex);
      owner.reset();
    }
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
    EXPECT_TRUE(eventually([&] { return test::threadCount() == threadsBefore; }));
  }
}

TEST(PlayerOwnThread, DroppingARunningPlayerFromAnotherThreadJoinsItsThread) {
  const int threadsBefore = test::baselineThreadCount();
  for (int i = 0; i < 200; ++i) {
    auto player = std::make_shared<OwnThreadPlayer>();
    player->Start();
    if (i % 2 == 0) {
      ASSERT_TRUE(eventually([&] { return player->passes > 0; }));
    }
    player.reset();
  }
  EXPECT_TRUE(eventually([&] { return test::threadCount() == threadsBefore; }));
}

}  // namespace
}  // namespace vmedia::player
