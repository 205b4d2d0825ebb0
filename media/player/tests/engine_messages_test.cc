// The engine's message queue and the handlers of its play-setting messages,
// stepped by the test as the stepping thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/tests/engine_doubles.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using test::FakeDataSource;
using test::FakeRenderManager;
using test::Journal;
using test::RecordingListener;

class EngineMessagesTest : public ::testing::Test {
 protected:
  // Builds a message that notes its id in ran_ and gives the listed answers in turn. The last
  // answer repeats for good: {-2, -2, -3} gives -2, -2, -3, -3 and so on. The list must not be
  // empty, since the handler reads its front.
  Engine::MessagePtr Scripted(int32_t id, std::vector<Engine::Error> answers) {
    auto message = std::make_shared<Engine::PlayerMsg>();
    message->id = id;
    // Shared, so that copies of the handler use up one common list and a retried message continues
    // where it stopped.
    auto remaining = std::make_shared<std::vector<Engine::Error>>(std::move(answers));
    message->handler = [this, id, remaining] {
      ran_.push_back(id);
      const Engine::Error answer = remaining->front();
      if (remaining->size() > 1) remaining->erase(remaining->begin());
      return answer;
    };
    return message;
  }

  std::shared_ptr<FakeDataSource> AttachSource(int32_t dataId) {
    return test::attachSource(*engine_, journal_, dataId);
  }

  // Members are destroyed in reverse order, so the engine goes before the listener, the render
  // manager and the journal they write to. Keep engine_ below them.
  Journal journal_;
  FakeRenderManager render_{journal_};
  ScopedEngineRenderManager renderScope_{render_};
  RecordingListener listener_{journal_};
  std::shared_ptr<Engine> engine_ = Engine::Create(&listener_);
  std::vector<int32_t> ran_;
};

TEST_F(EngineMessagesTest, AnswersSteerTheQueueAndANotNowBlocksEveryLaterMessage) {
  // Each row posts its messages at once; ran lists, step by step, the ids
  // whose handlers ran.
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, std::vector<Engine::Error>>> messages;
    std::vector<std::vector<int32_t>> ranPerStep;
  };
  // The answers: -3 consumes the message and goes on to the next, -1 and 0 consume it and end the
  // step, -2 ends the step but leaves the message at the head. In the last row message 1 therefore
  // runs in three steps, and message 2 only in the third, right after the -3.
  const std::vector<Case> cases = {
      {"done runs on", {{1, {-3}}, {2, {-3}}}, {{1, 2}, {}}},
      {"failed ends the step", {{1, {-1}}, {2, {-3}}}, {{1}, {2}}},
      {"zero ends the step", {{1, {0}}, {2, {-3}}}, {{1}, {2}}},
      {"not now retries at the head", {{1, {-2, -2, -3}}, {2, {-3}}}, {{1}, {1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each row keeps messages of one row out of the next; the handlers still
    // write to the fixture's ran_.
    auto engine = Engine::Create(nullptr);
    ran_.clear();
    for (const auto& [id, answers] : c.messages) ASSERT_TRUE(engine->PostMessage(Scripted(id, answers)));
    for (const auto& expected : c.ranPerStep) {
      ran_.clear();
      engine->Step();
      EXPECT_EQ(ran_, expected);
    }
  }
}

TEST_F(EngineMessagesTest, AMessageForAnAbortingInstanceHoldsBackOtherDataIdsUntilTheInstanceIsGone) {
  MediaInstance* old = engine_->GetOrCreateInstance(1);
  // Set by hand: while this flag stands, the play type for data id 1 cannot be applied and stays
  // at the head of the queue.
  old->aborting = true;
  ASSERT_TRUE(engine_->SetPlayType(1, 1));
  ASSERT_TRUE(engine_->SetPlayType(2, 7));  // another data id, queued behind
  engine_->Step();
  // Instance 7 would be created by its own message, so its absence shows that the message has not
  // run.
  EXPECT_EQ(engine_->FindInstance(7), nullptr);
  EXPECT_EQ(engine_->FindInstance(1)->playType, 0);

  // The abort completes: the step removes the instance after its messages.
  old->stageFlags = kStageAll;
  // Messages are tried first and are still blocked by the old instance, which is removed only
  // afterwards. That is why the play types need one more step, and old must not be used from here
  // on.
  engine_->Step();
  EXPECT_EQ(engine_->FindInstance(1), nullptr);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"finished {0,0} {1,-1,0}"}));

  engine_->Step();
  ASSERT_NE(engine_->FindInstance(1), nullptr);
  EXPECT_EQ(engine_->FindInstance(1)->playType, 1);  // a fresh instance took it
  EXPECT_FALSE(engine_->FindInstance(1)->aborting);
  ASSERT_NE(engine_->FindInstance(7), nullptr);
  EXPECT_EQ(engine_->FindInstance(7)->playType, 2);
}

TEST_F(EngineMessagesTest, AHandlerlessMessageIsDroppedAndEndsTheStep) {
  zeltest::LogCapture log;
  auto empty = std::make_shared<Engine::PlayerMsg>();
  empty->id = 99;
  ASSERT_TRUE(engine_->PostMessage(empty));
  // Queued behind the empty message to show where the step stops: it runs in the second step, not
  // the first.
  ASSERT_TRUE(engine_->PostMessage(Scripted(1, {-3})));
  engine_->Step();
  EXPECT_EQ(log.Count("Unknown msg handle msg id:99"), 1);
  EXPECT_TRUE(ran_.empty());
  engine_->Step();
  EXPECT_EQ(ran_, (std::vector<int32_t>{1}));
  EXPECT_TRUE(engine_->CanSleep());
}

TEST_F(EngineMessagesTest, FlushingMessagesEndTheStepEvenWhenTheySucceed) {
  for (const bool resolution : {false, true}) {
    SCOPED_TRACE(resolution ? "change resolution" : "change play options");
    auto engine = Engine::Create(nullptr);
    // Either call starts a flush of instance 3. The play type posted next must wait for the
    // following step, although the flush itself is over within the first.
    ASSERT_TRUE(resolution ? engine->ChangeResolution(2, 3) : engine->ChangePlayOptions({}, 3));
    ASSERT_TRUE(engine->SetPlayType(1, 3));
    engine->Step();
    EXPECT_EQ(engine->FindInstance(3)->playType, 0);
    EXPECT_FALSE(engine->FindInstance(3)->flushing);  // no stages: ended at once
    engine->Step();
    EXPECT_EQ(engine->FindInstance(3)->playType, 1);
  }
}

TEST_F(EngineMessagesTest, PlayTypeSetsTheBufferThresholds) {
  struct Case {
    std::vector<int32_t> playTypes;
    int32_t minMs, normalMs, maxMs;
  };
  // Type 1 sets 500 and 1000. Type 2 lifts the maximum to the largest int32 and leaves the normal
  // threshold alone, so it stays 500 after type 1 but is 0 on an instance that never had type 1.
  const std::vector<Case> cases = {
      {{1}, 30, 500, 1000},
      {{1, 2}, 30, 500, 2147483647},  // the normal threshold stays from live
      {{2}, 30, 0, 2147483647},
  };
  int32_t dataId = 0;
  for (const Case& c : cases) {
    // A new data id gives each row a fresh instance, without thresholds left by the row before.
    ++dataId;
    for (int32_t type : c.playTypes) ASSERT_TRUE(engine_->SetPlayType(type, dataId));
    engine_->Step();
    const MediaInstance* instance = engine_->FindInstance(dataId);
    EXPECT_EQ(instance->playType, c.playTypes.back());
    EXPECT_EQ(instance->minBufferMs, c.minMs);
    EXPECT_EQ(instance->normalBufferMs, c.normalMs);
    EXPECT_EQ(instance->maxBufferMs, c.maxMs);
  }
}

TEST_F(EngineMessagesTest, RestartReachesEveryInstanceReportsEachAndKeepsOneStatisticsTimer) {
  auto a = AttachSource(2);
  auto b = AttachSource(5);
  StartParams params;
  // This value reaches the source's Start and also decides mediaCacheEnabled: 1 turns it on here,
  // and the restart with 0 below turns it off for instance 5.
  params.first = 1;
  params.speedNum = 2;
  params.speedDen = 1;
  // Data id -2 addresses every instance; they are served in ascending id, 2 before 5, each with
  // its own finished report.
  ASSERT_TRUE(engine_->RestartSource(params, -2));
  engine_->Step();
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"source 2 Start first=1", "finished {2,0} {2,-1,0}",
                                                       "source 5 Start first=1", "finished {2,0} {5,-1,0}"}));
  for (int32_t id : {2, 5}) {
    const MediaInstance* instance = engine_->FindInstance(id);
    EXPECT_EQ(instance->status, 2);
    EXPECT_TRUE(instance->mediaCacheEnabled);
    EXPECT_EQ(instance->speedNum, 2);
    EXPECT_EQ(instance->speedDen, 1);
  }
  // Two instances were started, yet there is one timer, because it belongs to the engine and not
  // to an instance.
  ASSERT_EQ(engine_->timers().size(), 1u);
  EXPECT_EQ(engine_->timers()[0].kind, kTimerDataStatistics);
  EXPECT_EQ(engine_->timers()[0].intervalMs, 1000);

  // A second restart of one instance updates the timer in place; an
  // unknown data id creates nothing.
  params.first = 0;
  ASSERT_TRUE(engine_->RestartSource(params, 5));
  // Unlike SetPlayType, which creates the instance it names, a restart of an unknown id leaves no
  // instance and no journal entry.
  ASSERT_TRUE(engine_->RestartSource(params, 9));
  engine_->Step();
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"source 5 Start first=0", "finished {2,0} {5,-1,0}"}));
  EXPECT_EQ(engine_->timers().size(), 1u);
  EXPECT_EQ(engine_->FindInstance(9), nullptr);
  EXPECT_FALSE(engine_->FindInstance(5)->mediaCacheEnabled);
}

TEST_F(EngineMessagesTest, HandleMapsAreReplacedWholeAndAnEmptiedMapResolvesToMinusTwo) {
  ASSERT_TRUE(engine_->SetRenderHandles(4, {{1, 11}, {2, 22}}));
  ASSERT_TRUE(engine_->SetChannelParams(4, {{1, 100}}));
  engine_->Step();
  // The pointer is kept across the later steps, which is valid because nothing here removes
  // instance 4.
  MediaInstance* instance = engine_->FindInstance(4);
  EXPECT_EQ(instance->ProgramIdByRenderHandle(22), 2);
  EXPECT_EQ(instance->GetChannelParam(1), 100);

  ASSERT_TRUE(engine_->SetRenderHandles(4, {{3, 33}}));
  ASSERT_TRUE(engine_->SetChannelParams(4, {}));
  engine_->Step();
  EXPECT_EQ(instance->ProgramIdByRenderHandle(22), -2);  // old entries dropped
  EXPECT_EQ(instance->ProgramIdByRenderHandle(33), 3);
  EXPECT_TRUE(instance->channelParams.empty());

  ASSERT_TRUE(engine_->SetRenderHandles(4, {}));
  engine_->Step();
  EXPECT_EQ(instance->ProgramIdByRenderHandle(33), -2);
  // Handle 0 answers -1 even with an empty map, and differs from the -2 of a handle that is not
  // found.
  EXPECT_EQ(instance->ProgramIdByRenderHandle(0), -1);
}

TEST_F(EngineMessagesTest, RelaySwitchFollowsTheRenderHandleAndAnUnknownOneOnlyCreatesInstanceMinusOne) {
  auto source = AttachSource(6);
  ASSERT_TRUE(engine_->SetRenderHandles(6, {{0, 77}}));
  // The request carries only a render handle. The engine finds instance 6 through its handle map,
  // so the handles must be set by an earlier message.
  ASSERT_TRUE(engine_->RequestRelaySwitch(77));
  engine_->Step();
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"source 6 SwitchConnectType"}));

  // No map holds 12345. The lookup falls to data id -1, and an instance is created under it with
  // default values and no source, so nothing is journaled.
  ASSERT_TRUE(engine_->RequestRelaySwitch(12345));
  engine_->Step();
  EXPECT_TRUE(journal_.Take().empty());
  ASSERT_EQ(engine_->instances().size(), 2u);
  const MediaInstance* created = engine_->FindInstance(-1);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->dataSource, nullptr);
  EXPECT_EQ(created->playType, 0);
  EXPECT_EQ(created->type, 0);
}

TEST_F(EngineMessagesTest, EngineWideMessagesAndPlainStoresApply) {
  zeltest::LogCapture log;
  auto source = AttachSource(3);
  ASSERT_TRUE(engine_->SetEngineMode(1));
  ASSERT_TRUE(engine_->SetSyncMaster({3, 1, 55}));
  ASSERT_TRUE(engine_->SetAudioOff(true, 3));
  ASSERT_TRUE(engine_->UpdateLifeTime(3));
  engine_->Step();
  EXPECT_EQ(engine_->decodeMode(), 1);
  EXPECT_TRUE(engine_->syncPlayback());
  EXPECT_EQ(engine_->syncMaster(), (MediaID{3, 1, 55}));
  EXPECT_TRUE(engine_->FindInstance(3)->audioOff);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"source 3 UpdateLifeTime"}));
  EXPECT_EQ(log.Count("[3] UpdateLifeTime"), 1);
  // Only instance 3 exists, made when its source was attached.
  EXPECT_EQ(engine_->instances().size(), 1u);  // 6 and 11 look no instance up
}

TEST_F(EngineMessagesTest, PlayOptionsFlushTheInstanceAndARefusingSourceKeepsTheOldSpeed) {
  struct Case {
    const char* name;
    bool withSource;
    int32_t answer;
    PlayOptions options;
    int32_t speedNum, speedDen;
    int failedLines;
  };
  PlayOptions twice;
  twice.speedNum = 2;
  twice.speedDen = 1;
  // Only the numerator is set; the row using this relies on the default denominator, and the speed
  // stays 1/1 instead of becoming 4/0.
  PlayOptions zeroDen;
  zeroDen.speedNum = 4;
  // Answers 0 and -2 both store the new speed, as does having no source at all. Only -1 keeps 1/1
  // and logs one failure line.
  const std::vector<Case> cases = {
      {"taken", true, 0, twice, 2, 1, 0},
      {"not yet", true, -2, twice, 2, 1, 0},
      {"refused", true, -1, twice, 1, 1, 1},
      {"no source", false, 0, twice, 2, 1, 0},
      {"zero keeps the speed", true, 0, zeroDen, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::LogCapture log;
    auto engine = Engine::Create(nullptr);
    std::shared_ptr<FakeDataSource> source;
    if (c.withSource) {
      source = std::make_shared<FakeDataSource>(journal_);
      source->changePlayOptionAnswer = c.answer;
      // Put straight into the instance, so the only message in this step is the play options.
      engine->GetOrCreateInstance(8)->dataSource = source;
    }
    ASSERT_TRUE(engine->ChangePlayOptions(c.options, 8));
    engine->Step();
    const MediaInstance* instance = engine->FindInstance(8);
    EXPECT_EQ(instance->speedNum, c.speedNum);
    EXPECT_EQ(instance->speedDen, c.speedDen);
    // Without stages the flush ends within the message, whatever the
    // source answered.
    EXPECT_FALSE(instance->flushing);
    EXPECT_EQ(instance->stageFlags, 0u);
    EXPECT_EQ(log.Count("change play option failed"), c.failedLines);
    EXPECT_EQ(log.Count("Flush[8] finished"), 1);
    journal_.Take();
  }
}

TEST_F(EngineMessagesTest, PlayOptionsOnADrainingInstance) {
  // Decoding already finished: nothing changes.
  zeltest::LogCapture log;
  MediaInstance* instance = engine_->GetOrCreateInstance(2);
  // A requested stop together with the decode flag on the only program is the state in which play
  // is about to finish: the options are ignored and the stop stays.
  instance->stopRequested = true;
  instance->GetOrCreateProgram(0, true)->flags = kStageDecode;
  PlayOptions options;
  options.speedNum = 4;
  options.speedDen = 1;
  ASSERT_TRUE(engine_->ChangePlayOptions(options, 2));
  engine_->Step();
  EXPECT_EQ(log.Count("play finish soon ignore play options"), 1);
  EXPECT_TRUE(instance->stopRequested);
  EXPECT_EQ(instance->speedNum, 1);

  // Decoding still runs: the drain is called off and the options apply. A
  // rendered program keeps the flush open until its render reports.
  instance->type = 1;
  // With the decode flag cleared, decoding counts as still running, which turns the same call into
  // one that cancels the stop.
  instance->programs.at(0)->flags = 0;
  instance->stageFlags = kStageSource;
  ASSERT_TRUE(engine_->ChangePlayOptions(options, 2));
  engine_->Step();
  EXPECT_FALSE(instance->stopRequested);
  EXPECT_EQ(instance->speedNum, 4);
  EXPECT_TRUE(instance->flushing);
  // The decode and render bits are missing from the mask, so the flush is not complete, and the
  // engine may not sleep while it is open.
  EXPECT_EQ(instance->stageFlags, kStageSource | kStageProcess | kStageEncode | kStageDataOut | kStageTasks);
  EXPECT_FALSE(engine_->CanSleep());

  // Unrendered, the same program flushes within the message.
  auto other = Engine::Create(nullptr);
  // This instance has no type set and no render handles, so there is no render to wait for and the
  // flags are back at zero after one step.
  other->GetOrCreateInstance(2)->GetOrCreateProgram(0, true);
  ASSERT_TRUE(other->ChangePlayOptions(options, 2));
  other->Step();
  EXPECT_FALSE(other->FindInstance(2)->flushing);
  EXPECT_EQ(other->FindInstance(2)->stageFlags, 0u);
  EXPECT_EQ(other->FindInstance(2)->programs.at(0)->flags, 0u);
}

TEST_F(EngineMessagesTest, AFlushEndingOnAPausedPlaybackInstanceResumesItAndReportsPlaying) {
  auto source = AttachSource(3);
  MediaInstance* instance = engine_->GetOrCreateInstance(3);
  instance->playType = 2;
  instance->status = 3;
  // No program exists, so the flush ends inside this message and the resume follows in the same
  // step. Play type 2 with status 3 is the paused playback; the finished report with status 2
  // comes before the source's Resume.
  ASSERT_TRUE(engine_->ChangeResolution(1, 3));
  engine_->Step();
  EXPECT_EQ(journal_.Take(),
            (std::vector<std::string>{"source 3 ChangeResolution 1", "finished {2,0} {3,-1,0}", "source 3 Resume"}));
  EXPECT_EQ(instance->status, 2);
}

}  // namespace
}  // namespace vmedia::player
