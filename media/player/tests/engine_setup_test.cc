// Building a played program's stages when its source announces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using Entries = std::vector<std::string>;

// Matches a whole entry, not a substring, and ignores position. Tests that must rule out extra
// entries compare the full list instead.
bool contains(const Entries& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

class EngineSetupTest : public EngineFixture {
 protected:
  void SetUp() override { renders_.recordControls = true; }
};

TEST_F(EngineSetupTest, VideoPoolsBySourceKindGrowWhenABurstDoesNotFit) {
  struct Row {
    int32_t playType;
    uint32_t poolBytes;
  };
  // The play type doubles as the instance id, and the window is 10 plus it, so the rows use
  // instances 1 and 2 with windows 11 and 12 and share no state. Only the video pool depends on
  // the type; the audio pool is 0x40000 bytes in both.
  for (const Row& row : {Row{1, 0x100000u}, Row{2, 4096000u}}) {
    SCOPED_TRACE(row.playType);
    PlayInstance(row.playType, row.playType, {{0, 10 + row.playType}});
    MediaProgram* program = AddProgram(row.playType, 0);
    auto video = program->GetPacketQueue(false);
    ASSERT_TRUE(video);
    EXPECT_EQ(program->videoPool->Total(), row.poolBytes);
    EXPECT_EQ(program->audioPool->Total(), 0x40000u);
    // One key frame larger than the whole pool still goes in.
    std::vector<uint8_t> burst(row.poolBytes + row.poolBytes / 2, 0x42);
    EXPECT_TRUE(video->Append(burst.data(), static_cast<int>(burst.size()), true));
    // The burst is one and a half pools, 1572864 bytes against 1048576 in the first row, so
    // accepting it requires growth. The new size itself is left open.
    EXPECT_GT(program->videoPool->Total(), row.poolBytes);
  }
}

TEST_F(EngineSetupTest, TheSameDescriptionAgainRecreatesNothing) {
  PlayInstance(1, 2, {{0, 11}});
  MediaProgram* program = AddProgram(1, 0);
  // Taking the entries here also empties the journal, so the exact comparison at the end sees only
  // what the second announcement caused.
  EXPECT_TRUE(contains(Take(), "add 11 av"));
  const auto decoder = program->decoder;
  const auto videoPackets = program->videoPackets;
  const auto videoFrames = program->videoFrames;
  ASSERT_TRUE(decoder);
  // Set directly on the program, so the 50% in the journal shows that the second announcement
  // reads the volume from there.
  program->volume = 0.5f;
  const MediaInfo info = test::h264Aac();
  engine_->OnMediaChange(1, 0, 2, &info);
  EXPECT_EQ(program->decoder, decoder);
  EXPECT_EQ(program->videoPackets, videoPackets);
  EXPECT_EQ(program->videoFrames, videoFrames);
  // The render only hears the program again, with its volume.
  EXPECT_EQ(Take(), (Entries{"update 11 av", "volume 11 50%"}));
}

TEST_F(EngineSetupTest, OnlyTheSyncMastersProgramGetsAnAudioQueue) {
  // The last number is a window: program 0 on window 11 matches and gets both queues, while
  // program 1 on window 12 is added with video only.
  engine_->SetSyncMaster({1, 0, 11});
  PlayInstance(1, 2, {{0, 11}, {1, 12}});
  AddProgram(1, 0);
  AddProgram(1, 1);
  const Entries entries = Take();
  EXPECT_TRUE(contains(entries, "add 11 av"));
  EXPECT_TRUE(contains(entries, "add 12 -v"));
}

TEST_F(EngineSetupTest, AProgramWithoutAWindowAbortsItsInstance) {
  PlayInstance(1, 2, {});
  AddProgram(1, 0);
  // The abort and its error are already set before the step below, which brings the finished
  // report.
  EXPECT_TRUE(Instance(1)->aborting);
  EXPECT_EQ(Instance(1)->lastError, -600826);
  engine_->Step();
  EXPECT_TRUE(contains(Take(), "finished {0,-600826} {1,-1,0}"));
}

TEST_F(EngineSetupTest, ASourceReportsSetUpPerWindowAndItsFirstPlayTime) {
  auto source = std::make_shared<test::FakeDataSource>(journal_);
  source->firstPlayTime = 5000;
  engine_->SetRenderHandles(3, {{0, 31}, {1, 32}});
  engine_->AttachDataSource(source, 1, 3);
  engine_->Step();
  Entries entries = Take();
  // Sorting keeps the check independent of which window is reported first.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (Entries{"status {1,0} {3,0,31}", "status {1,0} {3,1,32}"}));
  ASSERT_TRUE(Instance(3)->recordBuffer);
  EXPECT_EQ(Instance(3)->recordBuffer->Capacity(), 0x5E000);

  // A play instance without any window reports nothing; a transcode
  // instance reports once for the whole instance.
  engine_->AttachDataSource(std::make_shared<test::FakeDataSource>(journal_), 1, 4);
  engine_->AttachDataSource(std::make_shared<test::FakeDataSource>(journal_), 2, 5);
  engine_->Step();
  // The exact list also proves that instance 4 stayed silent.
  EXPECT_EQ(Take(), (Entries{"status {1,0} {5,-1,0}"}));

  // A null source aborts its instance.
  engine_->AttachDataSource(nullptr, 1, 6);
  engine_->Step();
  EXPECT_EQ(Instance(6), nullptr);

  AddProgram(3, 0);
  entries = Take();
  EXPECT_TRUE(contains(entries, "add 31 av"));
  EXPECT_TRUE(contains(entries, "firstpts 31 5000"));
}

TEST(FrameRateConverterTest, EvenTimesFromOneSecondIn) {
  FrameRateConverter converter{-1, 25};
  // The first time is one full second of the clock, whatever time came in; each later one adds
  // 90000 / 25 = 3600.
  EXPECT_EQ(converter.Next(123, 90000), 90000);
  EXPECT_EQ(converter.Next(123, 90000), 93600);
  // A rate of 0 turns the conversion off, and the incoming time passes through.
  FrameRateConverter off{-1, 0};
  EXPECT_EQ(off.Next(123, 90000), 123);
}

}  // namespace
}  // namespace vmedia::player
