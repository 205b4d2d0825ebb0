// When a played program starts rendering, and what the render hears about
// short or overflowing buffers; and how a speed change splits between the
// decoders and the render.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using Entries = std::vector<std::string>;

// Decoded frames on a millisecond clock, as the decoder would leave them.
void pushFrames(FrameQueue& queue, std::initializer_list<int64_t> times) {
  for (int64_t pts : times) {
    Frame* frame = queue.PeekWritable();
    ASSERT_NE(frame, nullptr);
    frame->format = 10;
    frame->clockRate = 1000;
    frame->SetPts(pts);
    frame->ready = true;
    queue.Push();
  }
}

render::RenderStatus renderAt(int64_t videoPts, int64_t audioPts) { return {videoPts, audioPts, 1000, 1000, 0}; }

class EngineBufferingTest : public EngineFixture {
 protected:
  MediaProgram* Program(int32_t playType, const MediaInfo& info = test::h264Aac()) {
    renders_.recordControls = true;
    source_ = PlayInstance(1, playType, {{0, 11}});
    MediaProgram* program = AddProgram(1, 0, info);
    Take();
    return program;
  }
  Entries StepTaken() {
    engine_->Step();
    return Take();
  }
  // A video-only playback program that started on its one picture and was
  // paused when the render took it, with nothing else decoded.
  MediaProgram* RunDryPlayback() {
    MediaInfo videoOnly = test::h264Aac();
    videoOnly.audio.codec = -1;
    MediaProgram* program = Program(2, videoOnly);
    renders_.SetStatus(renderAt(-1, -1));
    pushFrames(*program->videoFrames, {0});
    EXPECT_EQ(StepTaken(), (Entries{"sync 11", "mode 11 1", "status {2,0} {1,0,11}"}));
    program->videoFrames->Next();
    EXPECT_EQ(StepTaken(), (Entries{"mode 11 2"}));
    return program;
  }
  std::shared_ptr<test::FakeDataSource> source_;
};

TEST_F(EngineBufferingTest, LiveStartsAtThirtyMsAndReportsAudioOverflowOnce) {
  MediaProgram* program = Program(1);
  renders_.SetStatus(renderAt(-1, -1));
  EXPECT_EQ(StepTaken(), Entries{});
  pushFrames(*program->videoFrames, {0});
  // Video alone starts the render; the render is told its audio is short.
  EXPECT_EQ(StepTaken(), (Entries{"sync 11", "mode 11 1", "buffer 11 -1 0", "status {2,0} {1,0,11}"}));

  // Audio reaches 1,230 ms ahead of the render: above the 1,000 ms bound.
  pushFrames(*program->audioFrames, {0, 200, 400, 600, 800, 1000, 1200});
  renders_.SetStatus(renderAt(-1, 0));
  EXPECT_EQ(StepTaken(), (Entries{"buffer 11 -1 2"}));
  EXPECT_EQ(StepTaken(), Entries{});
  // Normal again only at 500 ms or less, and then the sync starts over.
  renders_.SetStatus(renderAt(-1, 700));
  EXPECT_EQ(StepTaken(), Entries{});
  EXPECT_EQ(program->audioBufferedMs, 530);
  renders_.SetStatus(renderAt(-1, 800));
  EXPECT_EQ(StepTaken(), (Entries{"sync 11"}));
  EXPECT_EQ(program->audioBufferState, 1);
}

TEST_F(EngineBufferingTest, PlaybackRunDryPausesAndRebuffersASecond) {
  MediaProgram* program = RunDryPlayback();
  EXPECT_EQ(Instance(1)->minBufferMs, 1000);
  EXPECT_FALSE(program->ready);
  pushFrames(*program->videoFrames, {0, 500});
  EXPECT_EQ(StepTaken(), Entries{});
  pushFrames(*program->videoFrames, {980});
  EXPECT_EQ(StepTaken(), (Entries{"sync 11", "mode 11 1"}));
}

// Five frame slots behind a paused render hold a few pictures, never the
// second a playback re-buffers; the packets waiting behind them must count
// once the source queues no more.
TEST_F(EngineBufferingTest, APacketQueueAsFullAsTheSourceFillsItEndsTheRebuffer) {
  MediaProgram* program = RunDryPlayback();
  pushFrames(*program->videoFrames, {40, 80, 120, 160});
  ASSERT_EQ(program->videoFrames->PeekWritable(), nullptr);
  auto packets = program->GetPacketQueue(false);
  const uint8_t byte = 0;
  while (packets->Size() < kSourceQueueLimit - 1) {
    ASSERT_TRUE(packets->Append(&byte, 1, true));
    packets->CompleteFrame();
  }
  EXPECT_EQ(StepTaken(), Entries{});
  ASSERT_TRUE(packets->Append(&byte, 1, true));
  packets->CompleteFrame();
  EXPECT_LT(program->videoBufferedMs, Instance(1)->minBufferMs);
  EXPECT_EQ(StepTaken(), (Entries{"sync 11", "mode 11 1"}));
}

// The frame slots fill in a fifth of a second; the packets received behind
// them make up the rest of the second, long before the packet buffer is full.
TEST_F(EngineBufferingTest, PacketsWaitingForTheDecoderCountTowardsTheRebuffer) {
  struct Row {
    const char* name;
    int32_t clockRate;
    int64_t lastPacketMs;
    bool plays;
  };
  const std::vector<Row> rows = {
      {"a second with the packets", 1000, 1100, true},
      {"on a 90 kHz clock", 90000, 1100, true},
      {"still short of a second", 1000, 600, false},
      {"packets without a clock", 0, 1100, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine_ = Engine::Create(&listener_);
    Take();
    MediaProgram* program = RunDryPlayback();
    pushFrames(*program->videoFrames, {40, 80, 120, 160});
    auto packets = program->GetPacketQueue(false);
    packets->SetClockRate(row.clockRate);
    const uint8_t byte = 0;
    // A packet every 40 ms from 200 ms on, stamped in the row's clock.
    const int64_t ticksPerMs = std::max(row.clockRate, 1000) / 1000;
    for (int64_t ms = 200; ms <= row.lastPacketMs; ms += 40) {
      ASSERT_TRUE(packets->Append(&byte, 1, true));
      vutil::container::ESBufferFrame info;
      info.pts = ms * ticksPerMs;
      packets->SetTailInfo(info);
      packets->CompleteFrame();
    }
    ASSERT_LT(packets->Size(), kSourceQueueLimit);
    EXPECT_EQ(StepTaken(), (row.plays ? Entries{"sync 11", "mode 11 1"} : Entries{}));
    EXPECT_EQ(program->ready, row.plays);
  }
}

TEST_F(EngineBufferingTest, BufferedTimeFromTheRenderToTheNewestFrame) {
  struct Row {
    const char* name;
    std::vector<int64_t> frames;
    int32_t clockRate;
    int64_t renderPts;
    int32_t bufferedMs;
  };
  const std::vector<Row> rows = {
      {"nothing decoded", {}, 1000, -1, 0},
      {"from the oldest frame", {0, 400}, 1000, -1, 430},
      {"from the render's position", {0, 400}, 1000, 100, 330},
      {"a frame without a time is none", {INT64_MIN, 400}, 1000, -1, 0},
      {"unknown clock rate", {0, 400}, 0, -1, 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaProgram* program = Program(2);
    for (int64_t pts : row.frames) {
      Frame* frame = program->videoFrames->PeekWritable();
      frame->format = 10;
      frame->clockRate = row.clockRate;
      frame->SetPts(pts);
      program->videoFrames->Push();
    }
    program->renderStats = {row.renderPts, -1, row.clockRate, 1, 0};
    program->UpdateBufferedMs(false);
    EXPECT_EQ(program->videoBufferedMs, row.bufferedMs);
    engine_->StopProgram(1, true);
    engine_->Step();
    Take();
  }
}

TEST_F(EngineBufferingTest, StartModesChooseWhichStreamsMustBeBuffered) {
  struct Row {
    int32_t startMode;
    bool video;
    bool audio;
    int32_t speedNum;
    bool starts;
  };
  const std::vector<Row> rows = {
      {1, false, true, 1, false},
      {1, true, false, 1, true},
      {0, false, true, 1, true},
      {0, false, false, 1, false},
      {2, true, false, 1, false},
      {2, true, true, 1, true},
      // Away from speed 1 audio never holds the start back.
      {2, true, false, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.startMode << " v" << row.video << " a" << row.audio << " x" << row.speedNum);
    MediaProgram* program = Program(2);
    Instance(1)->startMode = row.startMode;
    Instance(1)->speedNum = row.speedNum;
    renders_.SetStatus(renderAt(-1, -1));
    if (row.video) pushFrames(*program->videoFrames, {0});
    if (row.audio) pushFrames(*program->audioFrames, {0});
    engine_->Step();
    EXPECT_EQ(program->ready, row.starts);
    engine_->StopProgram(1, true);
    engine_->Step();
    Take();
  }
}

TEST_F(EngineBufferingTest, SpeedSplitsBetweenDecodersAndRenderAndDropsAudio) {
  MediaProgram* program = Program(2);
  program->volume = 0.5f;
  source_->appliesSpeed = true;
  MediaInstance* instance = Instance(1);
  struct Row {
    int32_t num;
    int32_t den;
    Entries entries;
  };
  const std::vector<Row> rows = {
      // The device sends faster: the decoders keep up, the render plays
      // what arrives at its own pace, without audio.
      {2, 1, {"update 11 -v", "speed 11 100%"}},
      {1, 1, {"update 11 av", "volume 11 50%", "speed 11 100%"}},
      {1, 2, {"update 11 -v", "speed 11 50%"}},
      {0, 2, {}},
      {4, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.num << "/" << row.den);
    engine_->SetSpeed(instance, row.num, row.den);
    EXPECT_EQ(Take(), row.entries);
  }
  EXPECT_EQ(instance->speedNum, 1);
  EXPECT_EQ(instance->speedDen, 2);
}

TEST_F(EngineBufferingTest, ASourceWaitingOnFullPacketQueuesLetsTheEngineSleep) {
  MediaProgram* program = Program(2);
  auto wake = std::make_shared<vutil::threads::Semaphore>();
  engine_->SetWakeSemaphore(wake);
  AddProgram(1, 0);  // again, so the queues get the engine's semaphore
  Instance(1)->status = 2;
  // Only the source's rule is under test: the decoder, which would want to
  // run on a full input, is left out.
  program->decoder.reset();
  source_->canSleep = false;
  EXPECT_FALSE(engine_->CanSleep());
  auto video = program->GetPacketQueue(false);
  const uint8_t byte = 0;
  // The demultiplexers queue no more than this, short of the capacity.
  while (video->Size() < kSourceQueueLimit) {
    ASSERT_TRUE(video->Append(&byte, 1, true));
    video->CompleteFrame();
  }
  EXPECT_TRUE(engine_->CanSleep());

  // The decoder's pop is what wakes the sleeping engine thread.
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use(clock);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    wake->WaitFor(3600000, [] { return true; });
    woke = true;
  });
  while (clock.WaiterCount() == 0) std::this_thread::yield();
  video->PopFront();
  for (int i = 0; i < 5000 && !woke; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(woke.load());
  clock.AdvanceMs(3600000);  // lets a sleeper the pop did not wake go
  sleeper.join();
  EXPECT_FALSE(engine_->CanSleep());
}

}  // namespace
}  // namespace vmedia::player
