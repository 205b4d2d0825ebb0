// How an instance ends: the drain that lets everything received play out,
// the abort that stops every stage at once, and the stages that finish
// later and complete their flag through an even
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using test::FakeDataOut;
using test::FakeDataSource;

bool contains(const std::vector<std::string>& entries, const std::string& entry) {
  for (const auto& e : entries) {
    if (e == entry) return true;
  }
  return false;
}

class EngineStopTest : public EngineFixture {
 protected:
  void SetUp() override {
    renders_.recordControls = true;
    renders_.stopNowAnswer = 0;
    renders_.stopWhenShownAnswer = 0;
    source_ = PlayInstance(1, 2, {{0, 11}});
    AddProgram(1, 0);
    Take();
  }
  std::shared_ptr<FakeDataSource> source_;
};

TEST_F(EngineStopTest, EndOfDataDrainsEveryStageAndLeavesWithReasonOne) {
  engine_->OnDataSourceStatus(1, 0, 2, 0);
  EXPECT_EQ(Instance(1)->stageFlags, kStageAll);
  EXPECT_TRUE(Instance(1)->stopRequested);
  engine_->Step();
  EXPECT_EQ(Instance(1), nullptr);
  const auto entries = Take();
  // The render plays out what it holds, and the end report carries 1.
  EXPECT_TRUE(contains(entries, "mode 11 5"));
  EXPECT_TRUE(contains(entries, "finished {0,1} {1,-1,0}"));
}

TEST_F(EngineStopTest, StopMessageDrainsAndARepeatKeepsTheGatheredFlags) {
  renders_.stopWhenShownAnswer = -2;
  engine_->StopProgram(1, false);
  engine_->Step();
  ASSERT_NE(Instance(1), nullptr);
  EXPECT_EQ(source_->stops, 1);
  EXPECT_EQ(Instance(1)->stageFlags & kStageRender, 0u);
  const uint32_t gathered = Instance(1)->stageFlags;
  EXPECT_NE(gathered & kStageSource, 0u);

  // A second stop neither resets the flags nor stops the source again.
  engine_->StopProgram(1, false);
  engine_->Step();
  EXPECT_EQ(Instance(1)->stageFlags & gathered, gathered);
  EXPECT_EQ(source_->stops, 1);

  // The render reports that the last frame was shown: the chain goes on.
  renders_.notifyFinished(11);
  engine_->Step();
  EXPECT_EQ(Instance(1), nullptr);
  EXPECT_TRUE(contains(Take(), "finished {0,0} {1,-1,0}"));
}

TEST_F(EngineStopTest, AbortWithoutStagesReachesAllFlagsWithinTheCall) {
  MediaInstance* bare = engine_->GetOrCreateInstance(7);
  engine_->stop().AbortInstance(bare);
  EXPECT_EQ(bare->stageFlags, kStageAll);
  // Aborting again changes nothing.
  engine_->stop().AbortInstance(bare);
  engine_->Step();
  EXPECT_EQ(Instance(7), nullptr);
}

TEST_F(EngineStopTest, AbortAbandonsADrainInProgress) {
  renders_.stopWhenShownAnswer = -2;
  renders_.stopNowAnswer = -2;
  source_->stopAnswer = -1;
  engine_->StopProgram(1, false);
  engine_->Step();
  Instance(1)->stageFlags |= kStageSource;  // as if the drain had seen the source stop
  engine_->StopProgram(1, true);
  engine_->Step();
  MediaInstance* instance = Instance(1);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->aborting);
  EXPECT_FALSE(instance->stopRequested);
  // The drain's flags are forgotten; the source flag comes back only with
  // the source's own repor
  EXPECT_EQ(instance->stageFlags & kStageSource, 0u);
  engine_->OnDataSourceStopped(1);
  EXPECT_NE(instance->stageFlags & kStageSource, 0u);
}

// A stage that answers "later" keeps its flag clear until its own even
TEST_F(EngineStopTest, StagesThatFinishLaterCompleteThroughTheirEvent) {
  struct Row {
    const char* name;
    // The flags left clear until the event: decode and render are folded
    // into the instance together, and so are encode and data out.
    uint32_t flag;
    std::function<void()> script;
    std::function<void()> event;
    int32_t reason;
  };
  const std::vector<Row> rows = {
      {"source answers -1", kStageSource, [this] { source_->stopAnswer = -1; },
       [this] { engine_->OnDataSourceStopped(1); }, 0},
      {"render answers -2", kStageDecode | kStageRender, [this] { renders_.stopNowAnswer = -2; },
       [this] { renders_.notifyFinished(11); }, 0},
      {"data out answers -1", kStageEncode | kStageDataOut,
       [this] {
         auto out = std::make_shared<FakeDataOut>(journal_, "out");
         out->closeAnswer = -1;
         engine_->GetOrCreateDataOutProgram({1, 0})->dataOut = out;
       },
       [this] { engine_->OnDataOutFinished(1, 0, -600866); }, -600866},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    row.script();
    engine_->StopProgram(1, true);
    engine_->Step();
    engine_->Step();
    ASSERT_NE(Instance(1), nullptr);
    EXPECT_EQ(Instance(1)->stageFlags, kStageAll & ~row.flag);
    row.event();
    engine_->Step();
    EXPECT_EQ(Instance(1), nullptr);
    EXPECT_TRUE(contains(Take(), "finished {0," + std::to_string(row.reason) + "} {1,-1,0}"));
  }
}

TEST_F(EngineStopTest, ADecoderEndingByItselfAbortsWithDecoderEnded) {
  // Whatever code the decoder passes, a program that was neither stopping
  // nor aborting lost its decoder.
  engine_->OnDecodeFinished(1, 0, 0);
  EXPECT_TRUE(Instance(1)->aborting);
  EXPECT_EQ(Instance(1)->lastError, -600829);
  engine_->Step();
  EXPECT_TRUE(contains(Take(), "finished {0,-600829} {1,-1,0}"));

  // While draining, the same event only completes the decode stage.
  source_ = PlayInstance(2, 2, {{0, 12}});
  AddProgram(2, 0);
  renders_.stopWhenShownAnswer = -2;
  engine_->StopProgram(2, false);
  engine_->Step();
  engine_->OnDecodeFinished(2, 0, -1);
  EXPECT_FALSE(Instance(2)->aborting);
  EXPECT_EQ(Instance(2)->lastError, 0);
}

TEST_F(EngineStopTest, StoppingTheSourceTwiceStopsItOnce) {
  engine_->stop().StopDataSource(Instance(1));
  engine_->stop().StopDataSource(Instance(1));
  EXPECT_EQ(source_->stops, 1);
}

TEST_F(EngineStopTest, AFailingTranscodeSourceAbortsItsSibling) {
  auto first = std::make_shared<FakeDataSource>(journal_);
  auto second = std::make_shared<FakeDataSource>(journal_);
  engine_->AttachDataSource(first, 2, 5);
  engine_->AttachDataSource(second, 2, 6);
  engine_->Step();
  engine_->GetOrCreateDataOutProgram({-2, -1});
  // The play instance 1 is no transcode and stays.
  engine_->OnDataSourceStatus(5, -1, 3, -600712);
  EXPECT_TRUE(Instance(5)->aborting);
  EXPECT_TRUE(Instance(6)->aborting);
  EXPECT_EQ(Instance(6)->lastError, -600712);
  EXPECT_FALSE(Instance(1)->aborting);
  Take();
  engine_->Step();
  const auto entries = Take();
  EXPECT_TRUE(contains(entries, "finished {0,-600712} {5,-1,0}"));
  EXPECT_TRUE(contains(entries, "finished {0,-600712} {6,-1,0}"));
}

// A next-frame picture whose task has finished on the pool, before the
// engine took its completion, is not pushed again by the next frame: a
// second run would report nothing and hold the stop on its tasks forever.
TEST_F(EngineStopTest, ANextFramePictureRunsOnceAndLetsTheStopFinish) {
  zeltest::ScopedTempDir dir;
  SnapshotRequest request;
  request.snapshotType = render::kSnapshotNextFrame;
  request.path = (dir.path() / "next.jpg").string();
  engine_->SnapshotNow(request, 11, 1);
  engine_->Step();
  ASSERT_EQ(Instance(1)->pendingTasks.size(), 1u);
  Frame frame;
  engine_->OnDecodedFrame(1, 0, 0, &frame);
  ASSERT_EQ(Instance(1)->runningTasks.size(), 1u);
  std::shared_ptr<Engine::TaskCallbackQueue> completions = engine_->TaskCallbacks().lock();
  ASSERT_TRUE(zeltest::waitFor([&] { return completions->Size() > 0; }));
  // The completion is queued; another frame arrives before the step.
  engine_->OnDecodedFrame(1, 0, 0, &frame);
  EXPECT_EQ(Instance(1)->runningTasks.size(), 1u);
  Take();
  engine_->StopProgram(1, false);
  bool finished = false;
  for (int i = 0; i < 200 && !finished; ++i) {
    engine_->Step();
    finished = contains(Take(), "finished {0,0} {1,-1,0}");
    if (!finished) usleep(1000);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(Instance(1), nullptr);
}

}  // namespace
}  // namespace vmedia::player
