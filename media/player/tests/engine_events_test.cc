// What the engine does with each event its stages report: one row per
// listener slot that changes or reports something.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "media/frame/smart_data.h"
#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using test::FakeProcessContext;

using Entries = std::vector<std::string>;

class EngineEventsTest : public EngineFixture {
 protected:
  void SetUp() override {
    renders_.recordControls = true;
    source_ = PlayInstance(1, 2, {{0, 11}});
    AddProgram(1, 0);
    Take();
  }
  std::shared_ptr<test::FakeDataSource> source_;
};

TEST_F(EngineEventsTest, SourceStatusesReportAndSetTheRenderStatus) {
  struct Row {
    int32_t status;
    int32_t programId;
    Entries reports;
    int32_t renderStatus;  // of program 0 afterwards
  };
  const std::vector<Row> rows = {
      {0, 0, {}, 1},
      {1, 0, {}, 1},
      {4, 0, {"status {2,0} {1,0,11}"}, 2},
      {5, 0, {"status {4,0} {1,0,11}"}, 4},
      {6, 0, {"status {0,-600712} {1,0,11}"}, 0},
      {7, 0, {"status {0,-600715} {1,0,11}"}, 0},
      // Without the program the report is made all the same.
      {6, 9, {"status {0,-600712} {1,9,0}"}, 1},
      {42, 0, {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Instance(1)->programs.at(0)->renderStatus = 1;
    engine_->OnDataSourceStatus(1, row.programId, row.status, 0);
    EXPECT_EQ(Take(), row.reports);
    EXPECT_EQ(Instance(1)->programs.at(0)->renderStatus, row.renderStatus);
    EXPECT_FALSE(Instance(1)->stopRequested);
    EXPECT_FALSE(Instance(1)->aborting);
  }
}

TEST_F(EngineEventsTest, EndOfDataDrainsAndAnEndWhileStoppingRestartsTheChain) {
  renders_.stopWhenShownAnswer = -2;
  engine_->OnDataSourceStatus(1, 0, 2, 0);
  MediaInstance* instance = Instance(1);
  EXPECT_TRUE(instance->stopRequested);
  EXPECT_EQ(instance->lastError, 1);
  EXPECT_EQ(Take(), (Entries{"mode 11 5"}));
  instance->stageFlags |= kStageTasks;  // a mark the second end must keep

  // Already stopping: the flags stay, the source flag is set, and the chain
  // starts over at the decode stage.
  engine_->OnDataSourceStatus(1, 0, 2, 0);
  EXPECT_NE(instance->stageFlags & kStageTasks, 0u);
  EXPECT_NE(instance->stageFlags & kStageSource, 0u);
  EXPECT_EQ(Take(), (Entries{"mode 11 5"}));
}

TEST_F(EngineEventsTest, SourceFailureAbortsWithItsError) {
  for (int32_t status : {3, -1}) {
    SCOPED_TRACE(status);
    SetUp();
    engine_->OnDataSourceStatus(1, 0, status, -600734);
    EXPECT_TRUE(Instance(1)->aborting);
    EXPECT_EQ(Instance(1)->lastError, -600734);
    engine_->Step();
    EXPECT_EQ(Instance(1), nullptr);
  }
}

TEST_F(EngineEventsTest, CodecInfoIsReportedOncePerChange) {
  MediaInfo info = test::h264Aac();
  EXPECT_EQ(engine_->OnCodecInfo(1, 0, &info), 0);
  EXPECT_EQ(Take(), Entries{});
  info.videoCodec = 28;
  engine_->OnCodecInfo(1, 0, &info);
  engine_->OnCodecInfo(1, 0, &info);
  EXPECT_EQ(Take(), (Entries{"restart {1,0,11}"}));
  info.audio.sampleRate = 16000;
  engine_->OnCodecInfo(1, 0, &info);
  EXPECT_EQ(Take(), (Entries{"restart {1,0,11}"}));
  // An unknown program answers 0 and reports nothing.
  EXPECT_EQ(engine_->OnCodecInfo(1, 5, &info), 0);
  EXPECT_EQ(Take(), Entries{});
}

// The slots no source of this system calls yet, driven as a future caller
// would.
TEST_F(EngineEventsTest, QuerySourceFrameAndSmartDataSlots) {
  EXPECT_FALSE(engine_->OnSourceQuery(1, 3, 4));
  listener_.sourceQueryAnswer = true;
  EXPECT_TRUE(engine_->OnSourceQuery(1, 3, 4));
  EXPECT_EQ(Take(), (Entries{"query 3 4 {1,-1,0}", "query 3 4 {1,-1,0}"}));

  auto context = std::make_shared<FakeProcessContext>(journal_, engine_.get());
  engine_->AttachProcessContext({1, 0}, context);
  Frame frame;
  engine_->OnSourceFrame(1, 0, 0, &frame);
  context->videoRunning = true;
  engine_->OnSourceFrame(1, 0, 1, &frame);
  engine_->OnSourceFrame(1, 0, 0, nullptr);
  engine_->OnSourceFrame(1, 0, 0, &frame);
  EXPECT_EQ(Take(), (Entries{"process Signal"}));

  std::list<std::shared_ptr<SmartData>> items{std::make_shared<SmartData>(), std::make_shared<SmartData>()};
  engine_->OnSmartData(1, 0, items);
  engine_->OnSmartData(1, 0, items);
  engine_->OnSmartData(1, 7, items);  // no such program: dropped
  EXPECT_EQ(Take(), (Entries{"smartqueue 11"}));
  ASSERT_TRUE(Instance(1)->programs.at(0)->smartData);
  EXPECT_EQ(Instance(1)->programs.at(0)->smartData->Size(), 4);
}

TEST(EngineStatisticsTest, TheFirstReportDividesByTheTimeSinceTheTimerWasArmed) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use(clock);
  test::Journal journal;
  test::RecordingListener listener(journal);
  auto engine = Engine::Create(&listener);
  auto source = test::attachSource(*engine, journal, 4);
  // The instance idles for a minute before its start arms the timer.
  clock.AdvanceMs(60000);
  engine->RestartSource({}, 4);
  engine->Step();
  journal.Take();
  source->receivedBytes = 8000;
  clock.AdvanceMs(1000);
  engine->Step();
  // Both stamps at the same time: no rate rather than a division by zero.
  source->receivedBytes = 9000;
  engine->OnTimer(kTimerDataStatistics);
  EXPECT_EQ(journal.Take(), (Entries{"statistics 8000 8000 8000 {4,-1,0}", "statistics 9000 1000 0 {4,-1,0}"}));
}

}  // namespace
}  // namespace vmedia::player
