// The engine's step order, timers, deadline and sleep rules, lookups and
// instance removal, under a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/tests/engine_doubles.h"

namespace vmedia::player {
namespace {

using test::FakeDataSource;
using test::FakeRenderManager;
using test::Journal;
using test::RecordingListener;

class EngineSchedulingTest : public ::testing::Test {
 protected:
  EngineSchedulingTest() { clock_.AdvanceMs(100000); }

  std::shared_ptr<FakeDataSource> AttachSource(int32_t dataId) {
    return test::attachSource(*engine_, journal_, dataId);
  }
  // The timer reports seen since the last call.
  int Fired() {
    int fired = 0;
    for (const std::string& entry : journal_.Take()) fired += entry.rfind("statistics", 0) == 0 ? 1 : 0;
    return fired;
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockScope_{clock_};
  Journal journal_;
  FakeRenderManager render_{journal_};
  ScopedEngineRenderManager renderScope_{render_};
  RecordingListener listener_{journal_};
  std::shared_ptr<Engine> engine_ = Engine::Create(&listener_);
};

TEST_F(EngineSchedulingTest, APeriodicTimerFiresOncePerSweepAndAdvancesOneInterval) {
  AttachSource(1);
  engine_->SetTimer(kTimerDataStatistics, 0, 1000, false, 0);
  const int64_t start = engine_->timers()[0].startMs;
  clock_.AdvanceMs(3500);  // three intervals behind
  for (int sweep = 1; sweep <= 3; ++sweep) {
    engine_->Step();
    EXPECT_EQ(Fired(), 1);
    EXPECT_EQ(engine_->timers()[0].startMs, start + 1000 * sweep);
    clock_.AdvanceMs(kTimerSweepMs);
  }
  engine_->Step();  // caught up: 3530 ms after the start, next due at 4000
  EXPECT_EQ(Fired(), 0);
  EXPECT_EQ(engine_->NextDeadline(), 4000 - 3530);
}

TEST_F(EngineSchedulingTest, SweepsAreAtLeastTenMillisecondsApart) {
  AttachSource(1);
  engine_->Step();  // the first sweep
  engine_->SetTimer(kTimerDataStatistics, 0, 5, false, 0);
  clock_.AdvanceMs(9);
  engine_->Step();
  EXPECT_EQ(Fired(), 0);
  clock_.AdvanceMs(1);
  engine_->Step();
  EXPECT_EQ(Fired(), 1);
}

TEST_F(EngineSchedulingTest, RepeatKindsAndEndTimes) {
  struct Case {
    const char* name;
    int32_t repeat;
    int64_t endMsFromNow;
    int fired;
    size_t timersLeft;
  };
  const std::vector<Case> cases = {
      {"one-shot fires once and goes", 1, 0, 1, 0},
      {"other repeat fires and stays unchanged", 7, 0, 1, 1},
      {"ended is removed unfired", 0, 50, 0, 0},
      {"end still ahead fires", 0, 1000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = Engine::Create(&listener_);
    auto source = std::make_shared<FakeDataSource>(journal_);
    engine->GetOrCreateInstance(1)->dataSource = source;
    const int64_t endMs = c.endMsFromNow > 0 ? vutil::steadyClockMs() + c.endMsFromNow : 0;
    engine->SetTimer(kTimerDataStatistics, c.repeat, 100, false, endMs);
    const int64_t start = engine->timers()[0].startMs;
    clock_.AdvanceMs(200);
    engine->Step();
    EXPECT_EQ(Fired(), c.fired);
    ASSERT_EQ(engine->timers().size(), c.timersLeft);
    if (c.repeat == 7) {
      EXPECT_EQ(engine->timers()[0].startMs, start);
    }
  }
}

TEST_F(EngineSchedulingTest, ADueTimerWaitsForTheNextSweepInsteadOfSpinning) {
  AttachSource(1);
  engine_->Step();  // the first sweep
  engine_->SetTimer(kTimerDataStatistics, 0, 5, false, 0);
  clock_.AdvanceMs(6);
  // Due since 1 ms, but the sweep runs 10 ms after the last one.
  EXPECT_EQ(engine_->NextDeadline(), 4);
  engine_->Step();
  EXPECT_EQ(Fired(), 0);
  clock_.AdvanceMs(4);
  EXPECT_EQ(engine_->NextDeadline(), 0);
  engine_->Step();
  EXPECT_EQ(Fired(), 1);
}

TEST_F(EngineSchedulingTest, StatisticsReportTheIntervalAndTheRate) {
  auto source = AttachSource(4);
  engine_->SetTimer(kTimerDataStatistics, 0, 1000, false, 0);
  source->receivedBytes = 5000;
  clock_.AdvanceMs(1000);
  engine_->Step();
  source->receivedBytes = 9000;
  clock_.AdvanceMs(2000);
  engine_->Step();
  EXPECT_EQ(journal_.Take(),
            (std::vector<std::string>{"statistics 5000 5000 5000 {4,-1,0}", "statistics 9000 4000 2000 {4,-1,0}"}));
}

TEST_F(EngineSchedulingTest, NextDeadlineIsZeroOnceATimerIsDueWhateverTheSourceAsks) {
  auto source = AttachSource(1);
  EXPECT_EQ(engine_->NextDeadline(), kNoDeadlineMs);
  source->deadlineMs = 500;
  EXPECT_EQ(engine_->NextDeadline(), 500);
  engine_->SetTimer(kTimerDataStatistics, 0, 1000, false, 0);
  clock_.AdvanceMs(300);
  EXPECT_EQ(engine_->NextDeadline(), 500);
  clock_.AdvanceMs(400);
  EXPECT_EQ(engine_->NextDeadline(), 300);  // the timer is nearer now
  clock_.AdvanceMs(300);
  EXPECT_EQ(engine_->NextDeadline(), 0);
  // The end time plays no part.
  engine_->SetTimer(kTimerDataStatistics, 0, 1000, true, vutil::steadyClockMs() + 1);
  EXPECT_EQ(engine_->NextDeadline(), 500);
}

TEST_F(EngineSchedulingTest, CanSleepTable) {
  struct Case {
    const char* name;
    std::function<void(Engine&, MediaInstance&, FakeDataSource&)> arrange;
    bool canSleep;
  };
  const std::vector<Case> cases = {
      {"idle", [](Engine&, MediaInstance&, FakeDataSource&) {}, true},
      {"message queued", [](Engine& e, MediaInstance&, FakeDataSource&) { e.SetEngineMode(1); }, false},
      {"task callback queued",
       [](Engine& e, MediaInstance&, FakeDataSource&) {
         postTaskCallback(e.TaskCallbacks(), vutil::container::makeCallbackMessage());
       },
       false},
      {"aborting", [](Engine&, MediaInstance& i, FakeDataSource&) { i.aborting = true; }, false},
      {"stop requested", [](Engine&, MediaInstance& i, FakeDataSource&) { i.stopRequested = true; }, false},
      {"flushing", [](Engine&, MediaInstance& i, FakeDataSource&) { i.flushing = true; }, false},
      {"playing, source busy",
       [](Engine&, MediaInstance& i, FakeDataSource& s) {
         i.status = 2;
         s.canSleep = false;
       },
       false},
      {"not playing, source busy", [](Engine&, MediaInstance&, FakeDataSource& s) { s.canSleep = false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = Engine::Create(nullptr);
    auto source = std::make_shared<FakeDataSource>(journal_);
    MediaInstance* instance = engine->GetOrCreateInstance(1);
    instance->dataSource = source;
    c.arrange(*engine, *instance, *source);
    EXPECT_EQ(engine->CanSleep(), c.canSleep);
  }
}

TEST_F(EngineSchedulingTest, ProgramAndHandleLookupsBindTheUnboundEntry) {
  MediaInstance* instance = engine_->GetOrCreateInstance(1);
  instance->renderHandles = {{-1, 900}};
  instance->channelParams = {{-1, 42}};
  // Stored under -1 before its id was known; its handle is bound later.
  MediaProgram* unbound = instance->GetOrCreateProgram(-1, false);
  EXPECT_EQ(unbound, nullptr);
  instance->programs[-1] = std::make_unique<MediaProgram>();
  MediaProgram* program = instance->GetOrCreateProgram(5, false);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->programId, 5);
  EXPECT_EQ(program->renderHandle, 900);
  EXPECT_EQ(instance->programs.count(-1), 0u);
  EXPECT_EQ(instance->programs.count(5), 1u);
  EXPECT_EQ(instance->renderHandles, (ProgramValueMap{{5, 900}}));
  EXPECT_EQ(instance->GetOrCreateProgram(-1, false), program);
  EXPECT_EQ(instance->GetOrCreateProgram(6, false), nullptr);

  EXPECT_EQ(instance->GetChannelParam(-1), 42);  // asking -1 leaves it unbound
  EXPECT_EQ(instance->GetChannelParam(3), 42);
  EXPECT_EQ(instance->channelParams, (ProgramValueMap{{3, 42}}));
  EXPECT_EQ(instance->GetChannelParam(4), 0);

  EXPECT_EQ(instance->FindProgramByRenderHandle(900), program);
  EXPECT_EQ(instance->FindProgramByRenderHandle(0), program);
  EXPECT_EQ(instance->FindProgramByRenderHandle(901), nullptr);

  // The last instance in data id order that holds a handle names it.
  engine_->GetOrCreateInstance(7)->renderHandles = {{2, 900}};
  EXPECT_EQ(engine_->LocateRenderHandle(900), (MediaID{7, 2, 900}));
  EXPECT_EQ(engine_->LocateRenderHandle(5), (MediaID{-1, -1, 0}));
}

TEST_F(EngineSchedulingTest, DataOutKeysForEveryInstanceAnyProgramAndUnbound) {
  DataOutProgram* every = engine_->GetOrCreateDataOutProgram({-2, -1});
  EXPECT_EQ(engine_->FindDataOutProgram({3, 1}), every);
  EXPECT_EQ(engine_->FindDataOutProgram({9, -1}), every);
  EXPECT_EQ(engine_->GetOrCreateDataOutProgram({4, 4}), every);

  auto other = Engine::Create(nullptr);
  DataOutProgram* unbound = other->GetOrCreateDataOutProgram({3, -1});
  EXPECT_EQ(other->FindDataOutProgram({3, -1}), unbound);
  EXPECT_EQ(other->FindDataOutProgram({4, 2}), nullptr);
  DataOutProgram* bound = other->FindDataOutProgram({3, 2});
  EXPECT_EQ(bound, unbound);
  EXPECT_EQ(bound->key, (ProgramKey{3, 2}));
  EXPECT_EQ(other->FindDataOutProgram({3, -1}), bound);  // any program of 3
  EXPECT_NE(other->GetOrCreateDataOutProgram({3, 5}), bound);
}

TEST_F(EngineSchedulingTest, AFinishedInstanceIsRemovedOnlyWhenStoppingAndReportsInOrder) {
  auto source = AttachSource(2);
  source->receivedBytes = 10;
  MediaInstance* instance = engine_->GetOrCreateInstance(2);
  instance->type = 1;
  instance->lastError = -600826;
  instance->renderHandles = {{3, 77}};
  instance->GetOrCreateProgram(3, true);
  engine_->GetOrCreateDataOutProgram({2, 3});
  instance->stageFlags = kStageAll;
  engine_->Step();
  EXPECT_NE(engine_->FindInstance(2), nullptr);
  EXPECT_TRUE(journal_.Take().empty());

  instance->stopRequested = true;
  engine_->Step();
  EXPECT_EQ(engine_->FindInstance(2), nullptr);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{
                                 "record {0,0,} {2,3,77}",
                                 "unregister 77",
                                 "status {0,-600826} {2,3,77}",
                                 "statistics 10 10 0 {2,-1,0}",
                                 "unregister 77",
                                 "finished {0,-600826} {2,-1,0}",
                             }));
  EXPECT_EQ(engine_->FindDataOutProgram({2, 3}), nullptr);
}

TEST_F(EngineSchedulingTest, ABufferedProgramStartsPlayingOnceAllowed) {
  MediaInstance* instance = engine_->GetOrCreateInstance(1);
  instance->type = 1;
  instance->renderHandles = {{0, 5}};
  MediaProgram* program = instance->GetOrCreateProgram(0, true);
  program->renderStatus = 1;
  program->ready = true;
  instance->allowPlay = false;
  engine_->Step();
  EXPECT_EQ(program->renderStatus, 1);
  instance->allowPlay = true;
  engine_->Step();
  engine_->Step();
  EXPECT_EQ(program->renderStatus, 2);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"status {2,0} {1,0,5}"}));
}

}  // namespace
}  // namespace vmedia::player
