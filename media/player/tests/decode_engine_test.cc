// The decode stage's live drop and hardware fallbacks, driven step by step
// with a manual clock, a scripted decoder and a held pool.
#include "media/player/decode_engine.h"

#include <memory>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/ref_count_mem_pool.h"
#include "media/player/tests/decode_doubles.h"

namespace vmedia::player {
namespace {

using test::HeldPool;
using test::queueFrame;
using test::RecordingDecodeListener;
using test::ScriptedDecoder;
using vutil::container::ESBufferQueue;

struct Stage {
  Stage() {
    pool = std::make_shared<vutil::RefCountMemPool>(0x100000, true, 0);
    videoIn = std::make_shared<ESBufferQueue>(300, pool, true);
    videoOut = std::make_shared<FrameQueue>(5);
    DecodeEngine::DecoderFactory f;
    f.video = [this](const MediaInfo&, const codec::ParameterSets*) {
      ++made;
      return decoder;
    };
    f.pushTask = [this](std::shared_ptr<vutil::threads::ThreadPoolTask> t) { return held.Push(std::move(t)); };
    engine = std::make_unique<DecodeEngine>(&listener, false, f);
    engine->SetInputQueues(videoIn, nullptr);
    engine->SetOutputQueues(videoOut, nullptr);
    engine->SetCodec(false, 102);
    engine->SetLive(true);
  }
  std::shared_ptr<vutil::RefCountMemPool> pool;
  std::shared_ptr<ESBufferQueue> videoIn;
  std::shared_ptr<FrameQueue> videoOut;
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
  HeldPool held;
  RecordingDecodeListener listener;
  std::unique_ptr<DecodeEngine> engine;
  int made = 0;
};

// Queues `before` delta frames, a key frame, then `after` delta frames.
void queueRun(ESBufferQueue& q, int64_t& pts, int before, int after) {
  for (int i = 0; i < before; ++i) queueFrame(q, pts += 3600, false);
  queueFrame(q, pts += 3600, true);
  for (int i = 0; i < after; ++i) queueFrame(q, pts += 3600, false);
}

// A live stage on a manual clock that starts at 10 s.
class DecodeEngineLive : public ::testing::Test {
 protected:
  DecodeEngineLive() { clock.AdvanceMs(10'000); }
  // A key frame and one after it fill the task's input: the decoder takes
  // no more until its task runs.
  void StallDecoder() {
    queueFrame(*s.videoIn, pts += 3600, true);
    queueFrame(*s.videoIn, pts += 3600, false);
    s.engine->Step();
    s.engine->Step();
  }
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use{clock};
  Stage s;
  int64_t pts = 0;
};

TEST_F(DecodeEngineLive, AFullQueueDropsToTheNextKeyFrameAtOnce) {
  queueFrame(*s.videoIn, pts += 3600, true);
  s.engine->Step();  // builds the decoder, sends the key frame
  ASSERT_EQ(s.made, 1);
  s.listener.packets.clear();
  queueRun(*s.videoIn, pts, 10, 105);  // 116 queued
  ASSERT_EQ(s.videoIn->Size(), 116);
  s.engine->Step();
  // The ten in front went (each still reported), then the key frame was sent.
  ASSERT_GE(s.listener.packets.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.listener.packets[static_cast<size_t>(i)].IsKeyFrame()) << i;
  EXPECT_TRUE(s.listener.packets[10].IsKeyFrame());
  EXPECT_EQ(s.listener.resets.size(), 1u);
  EXPECT_EQ(s.videoIn->Size(), 105);
}

TEST_F(DecodeEngineLive, BelowTheLimitDropsOnlyWhenDecodingStallsAndAtMostTwiceASecond) {
  StallDecoder();
  queueRun(*s.videoIn, pts, 20, 10);
  queueRun(*s.videoIn, pts, 20, 10);
  const int queued = s.videoIn->Size();
  ASSERT_EQ(queued, 62);
  // videoFrameMs is 40: the interval since the last send must reach 160.
  clock.AdvanceMs(159);
  s.engine->Step();
  EXPECT_EQ(s.videoIn->Size(), queued);
  clock.AdvanceMs(1);
  s.engine->Step();
  EXPECT_EQ(s.videoIn->Size(), queued - 20);
  const int64_t dropAt = clock.SteadyMs();
  // The decoder catches up by two packets: the key frame and one after it.
  s.held.RunAll();
  s.engine->Step();
  s.engine->Step();
  ASSERT_EQ(s.videoIn->Size(), queued - 22);
  // Stalled again, but within 500 ms of the drop nothing more goes.
  clock.AdvanceMs(500);
  s.engine->Step();
  EXPECT_EQ(s.videoIn->Size(), queued - 22);
  clock.AdvanceMs(1);
  ASSERT_EQ(clock.SteadyMs() - dropAt, 501);
  s.engine->Step();
  // 29 deltas up to the second key frame.
  EXPECT_EQ(s.videoIn->Size(), queued - 22 - 29);
}

TEST_F(DecodeEngineLive, LessThanASecondQueuedNeverDrops) {
  StallDecoder();
  queueRun(*s.videoIn, pts, 10, 13);  // 24 frames: under 1000 / 40
  clock.AdvanceMs(5'000);
  s.engine->Step();
  EXPECT_EQ(s.videoIn->Size(), 24);
}

// An RTP demultiplexer keeps a frame open until the next packet shows it
// is whole. Such a tail sits at the queue's front but cannot be popped: the
// stage must leave it alone (sending it would give the decoder half a frame,
// and again on every step; a parameter set there made the loop spin) and
// take it once it is complete.
TEST_F(DecodeEngineLive, ATailStillBeingFilledWaitsUntilItIsComplete) {
  queueFrame(*s.videoIn, pts += 3600, true);
  s.engine->Step();
  ASSERT_EQ(s.made, 1);
  s.listener.packets.clear();
  const uint8_t head[8] = {0, 0, 0, 1, 0x41, 1, 2, 3};
  s.videoIn->Append(head, sizeof(head), true);
  vutil::container::ESBufferFrame info;
  info.SetKind(vutil::container::ESBufferFrame::kKindMedia);
  info.pts = pts += 3600;
  s.videoIn->SetTailInfo(info);
  s.engine->Step();
  s.engine->Step();
  EXPECT_TRUE(s.listener.packets.empty());
  const uint8_t rest[4] = {4, 5, 6, 7};
  s.videoIn->Append(rest, sizeof(rest), false);
  s.videoIn->CompleteFrame();
  s.engine->Step();
  ASSERT_EQ(s.listener.packets.size(), 1u);
  EXPECT_EQ(s.listener.packets[0].pts, pts);
  EXPECT_EQ(s.videoIn->Size(), 0);
}

// An H.264 stream that may decode in hardware asks its render for the
// display and waits while there is none yet; a render that never gets one
// (its window still holds another program's surface) must not keep the
// stream from decoding: after a second it decodes in software.
TEST(DecodeEngineDisplay, AStreamWaitsForItsDisplayASecondThenDecodesInSoftware) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use{clock};
  clock.AdvanceMs(10'000);
  auto pool = std::make_shared<vutil::RefCountMemPool>(0x100000, true, 0);
  auto videoIn = std::make_shared<ESBufferQueue>(300, pool, true);
  auto videoOut = std::make_shared<FrameQueue>(5);
  HeldPool held;
  RecordingDecodeListener listener;
  listener.displayAnswer = -2;
  int software = 0;
  DecodeEngine::DecoderFactory f;
  f.video = [&software](const MediaInfo&, const codec::ParameterSets*) {
    ++software;
    return std::make_shared<ScriptedDecoder>();
  };
  f.hardware = [](const MediaInfo&, int32_t, int32_t, const std::shared_ptr<render::Display>&) {
    return std::shared_ptr<codec::Decoder>();
  };
  f.pushTask = [&held](std::shared_ptr<vutil::threads::ThreadPoolTask> t) { return held.Push(std::move(t)); };
  DecodeEngine engine(&listener, true, f);
  engine.SetInputQueues(videoIn, nullptr);
  engine.SetOutputQueues(videoOut, nullptr);
  engine.SetCodec(false, 100);
  for (const uint8_t type : {0x67, 0x68}) {
    const uint8_t set[8] = {0, 0, 0, 1, type, 0x42, 0x00, 0x1e};
    videoIn->Append(set, sizeof(set), true);
    vutil::container::ESBufferFrame h;
    h.SetKind(vutil::container::ESBufferFrame::kKindParameterSet);
    h.pts = -1;
    videoIn->SetTailInfo(h);
    videoIn->CompleteFrame();
  }
  queueFrame(*videoIn, 3600, true);

  engine.Step();
  ASSERT_TRUE(engine.waitingForDisplay());
  const int asks = listener.displayAsks;
  EXPECT_GE(asks, 1);
  clock.AdvanceMs(999);
  engine.Step();
  EXPECT_TRUE(engine.waitingForDisplay());
  EXPECT_GT(listener.displayAsks, asks);
  EXPECT_EQ(software, 0);

  clock.AdvanceMs(1);
  engine.Step();
  EXPECT_FALSE(engine.waitingForDisplay());
  EXPECT_EQ(software, 1);
  EXPECT_FALSE(engine.hardwareInUse());
}

}  // namespace
}  // namespace vmedia::player
