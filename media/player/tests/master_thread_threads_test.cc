// The media master thread stepping scripted players and a real
// network-device service (over a pipe manager that builds nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/player/master_thread.h"
#include "media/player/player_operation_recorder.h"
#include "media/player/tests/scripted_player.h"
#include "media/transport/net_device_service.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using test::eventually;
using test::ScriptedPlayer;
using test::withWatchdog;

std::string address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

class MasterThreadTest : public ::testing::Test {
 protected:
  MasterThreadTest() { MasterThread::SetServiceForTesting(&service_); }
  ~MasterThreadTest() override {
    MasterThread::Destroy();
    MasterThread::SetServiceForTesting(nullptr);
  }

  zeltest::FakePipeManager pipes_;
  transport::NetDeviceService service_{&pipes_};
};

TEST_F(MasterThreadTest, CommandsQueueBehindAHeldStepAndPlayersAreSteppedOncePerPass) {
  zeltest::LogCapture log;
  auto blocker = std::make_shared<ScriptedPlayer>();
  blocker->Hold();
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(blocker));
  ASSERT_TRUE(blocker->WaitHeld());

  auto twice = std::make_shared<ScriptedPlayer>();
  auto done = std::make_shared<ScriptedPlayer>();
  done->finish = true;
  std::weak_ptr<ScriptedPlayer> doneWatch = done;
  std::vector<std::shared_ptr<ScriptedPlayer>> fillers;
  MasterThread* master = MasterThread::Instance();
  ASSERT_TRUE(master->AddPlayer(twice));
  ASSERT_TRUE(master->AddPlayer(twice));
  ASSERT_TRUE(master->AddPlayer(done));
  for (int i = 0; i < 29; ++i) {
    fillers.push_back(std::make_shared<ScriptedPlayer>());
    ASSERT_TRUE(master->AddPlayer(fillers.back())) << i;
  }
  auto refused = std::make_shared<ScriptedPlayer>();
  EXPECT_FALSE(master->AddPlayer(refused));  // the 33rd
  EXPECT_EQ(log.Count("MasterThread: enqueue start player[" + address(refused.get()) + "] failed"), 1);
  done.reset();

  blocker->Release();
  // The finished player goes in its first step, the count left behind
  // printed: the blocker, `twice` and the 29 fillers.
  ASSERT_TRUE(eventually([&] { return doneWatch.expired(); }));
  EXPECT_EQ(log.Count("MasterThread:Player[" + address(twice.get()) + "] already running"), 1);
  EXPECT_EQ(log.Count("player num:31"), 1);
  EXPECT_EQ(log.Count("MasterThread:#########Start player:"), 32);

  // The finished player goes before the fillers are stepped: the first
  // pass must be through them before the passes below are counted.
  ASSERT_TRUE(eventually([&] { return fillers.back()->steps >= 1; }));
  // Two more passes, woken by two more (duplicate) adds.
  for (int pass = 0; pass < 2; ++pass) {
    const int before = fillers[0]->steps;
    ASSERT_TRUE(master->AddPlayer(twice));
    ASSERT_TRUE(eventually([&] { return fillers[0]->steps > before; }));
  }
  MasterThread::Destroy();
  EXPECT_GE(fillers[0]->steps, 3);
  EXPECT_EQ(twice->steps.load(), fillers[0]->steps.load());
  EXPECT_EQ(refused->steps, 0);
  EXPECT_EQ(refused.use_count(), 1);
}

TEST_F(MasterThreadTest, ThePlayerDroppedAsTheOnlyOneLeavesZero) {
  zeltest::LogCapture log;
  auto only = std::make_shared<ScriptedPlayer>();
  only->finish = true;
  std::weak_ptr<ScriptedPlayer> watch = only;
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(std::move(only)));
  ASSERT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_EQ(log.Count("player num:0"), 1);
}

TEST_F(MasterThreadTest, DestroyReleasesListedPlayersAndCanBeRepeated) {
  auto player = std::make_shared<ScriptedPlayer>();
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(player));
  ASSERT_TRUE(eventually([&] { return player->steps > 0; }));
  EXPECT_EQ(player.use_count(), 2);
  MasterThread::Destroy();
  EXPECT_EQ(player.use_count(), 1);
  MasterThread::Destroy();
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(player));  // a fresh thread
  ASSERT_TRUE(eventually([&] { return player->steps > 1; }));
}

TEST_F(MasterThreadTest, InstanceAndDestroyCyclesEndEvenWhenTheStopComesBeforeTheThreadRuns) {
  const int threadsBefore = test::baselineThreadCount();
  withWatchdog([] {
    for (int i = 0; i < 1000; ++i) {
      MasterThread* master = MasterThread::Instance();
      if (i % 2 == 1) master->AddPlayer(std::make_shared<ScriptedPlayer>());
      MasterThread::Destroy();  // the new thread may not have run a line yet
    }
  });
  EXPECT_TRUE(eventually([&] { return test::threadCount() <= threadsBefore; }));
}

// Stands in for a play's engine: a stop finishes the play's one program,
// as the engine reports once its stages have let go.
class FinishOnStop : public PlayerOperationRecorder {
 public:
  bool OnOperation(const char* name, const std::string& /*arguments*/) override {
    if (std::string(name) != "StopProgram") return true;
    stops.fetch_add(1);
    if (auto p = player.lock()) p->ReportProgramFinished(0, 0, 0);
    return true;
  }
  std::weak_ptr<Player> player;
  std::atomic<int> stops{0};
};

// A play whose stop never ran would keep what it holds for good once the
// thread that runs stops is gone: the last destroy stops it first.
TEST_F(MasterThreadTest, DestroyEndsThePlaysItsPlayersStillRun) {
  auto player = std::make_shared<Player>(false);
  auto recorder = std::make_shared<FinishOnStop>();
  recorder->player = player;
  player->SetOperationRecorder(recorder);
  player->ReportProgramFinished(1, 0, 0);  // a program running
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(player));
  ASSERT_TRUE(eventually([&] { return player.use_count() > 1; })) << "listed by the thread";
  MasterThread::Destroy();
  EXPECT_EQ(recorder->stops.load(), 1);
  EXPECT_EQ(player->IsStopped(-2), 1);
}

class MasterThreadClockTest : public MasterThreadTest {
 protected:
  ~MasterThreadClockTest() override { MasterThread::Destroy(); }

  // The master thread sleeps in the clock and no pass is running.
  bool Asleep() {
    return eventually([&] { return clock_.WaiterCount() == 1 && Settled(); });
  }
  bool Settled() {
    const int before = sentinel_->steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return sentinel_->steps == before && clock_.WaiterCount() == 1;
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockScope_{clock_};
  std::shared_ptr<ScriptedPlayer> sentinel_ = std::make_shared<ScriptedPlayer>();
};

TEST_F(MasterThreadClockTest, AnIdleThreadWaitsADayAndWakesOnlyForAnAddOrAServiceRequest) {
  zeltest::LogCapture log;
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(sentinel_));
  ASSERT_TRUE(eventually([&] { return sentinel_->steps == 1; }));
  ASSERT_TRUE(Asleep());

  clock_.AdvanceMs(86400000 - 1);
  EXPECT_TRUE(Settled());
  EXPECT_EQ(sentinel_->steps, 1);
  clock_.AdvanceMs(1);  // the one-day cap, whatever the players ask
  ASSERT_TRUE(eventually([&] { return sentinel_->steps == 2; }));
  ASSERT_TRUE(Asleep());

  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(std::make_shared<ScriptedPlayer>()));
  ASSERT_TRUE(eventually([&] { return sentinel_->steps == 3; }));
  ASSERT_TRUE(Asleep());

  // A request posted to the service from this thread wakes the master
  // thread through the semaphore they share, and the service runs it.
  EXPECT_EQ(service_.PostUpdateLifeTime({}, false), 0);
  ASSERT_TRUE(eventually([&] { return sentinel_->steps == 4; }));
  ASSERT_TRUE(Asleep());
  EXPECT_EQ(log.Count("Not found netservice"), 1);
}

TEST_F(MasterThreadClockTest, ADeadlineOfZeroGivesNoSleep) {
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(sentinel_));
  ASSERT_TRUE(eventually([&] { return sentinel_->steps == 1; }));
  ASSERT_TRUE(Asleep());
  sentinel_->deadlineMs = 0;
  ASSERT_TRUE(MasterThread::Instance()->AddPlayer(sentinel_));  // wakes it
  const int before = sentinel_->steps;
  // The clock never moves, yet the passes go on.
  EXPECT_TRUE(eventually([&] { return sentinel_->steps > before + 100; }));
  sentinel_->deadlineMs = 2147483647;
  EXPECT_TRUE(Asleep());
}

}  // namespace
}  // namespace vmedia::player
