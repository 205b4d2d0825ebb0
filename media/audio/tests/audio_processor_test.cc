// The audio processor base: gathering blocks out of queued frames (spans,
// shortfalls, rate changes in both modes, bad frames, time stamps), the
// factory, and the resample room every accepted rate needs.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "media/audio/audio_hs.h"
#include "media/audio/resampler.h"
#include "media/audio/tests/processor_test_util.h"
#include "tests/support/test_support.h"

namespace vmedia::avprocess {
namespace {

using test::Block;
using test::plainQueue;
using test::pushPcm;
using test::runUntilIdle;
using test::sharedQueue;

// A pass-through processor whose rate answer the test chooses.
class Gatherer : public AudioProcessor {
 public:
  explicit Gatherer(int32_t length = 80) {
    frameLength_ = length;
    AudioProcessor::AllocWorkBuffer(sampleRate_);
  }
  int32_t GetType() const override { return 3; }
  void Reinit() override { AudioProcessor::AllocWorkBuffer(sampleRate_); }
  int32_t Process() override { return RunCommonStep(); }
  bool NeedResample(int32_t, int32_t* chosen) override {
    if (!resample) return false;
    *chosen = chosenRate;
    return true;
  }
  const Frame& Template() const { return templateFrame_; }
  bool resample = false;
  int32_t chosenRate = 8000;

 private:
  void RunBlock(Frame& output) override {
    std::memcpy(output.Data(0), workBuffer_.data(), static_cast<size_t>(frameLength_) * 2);
  }
};

std::vector<int16_t> counting(int n, int from = 0) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<int16_t>(from));
  return v;
}

TEST(AudioGatheringTest, ShortQueueLeavesEverythingUntouched) {
  Gatherer g;
  auto q = plainQueue(8);
  const auto pcm = counting(50);
  ASSERT_TRUE(pushPcm(*q, pcm.data(), 50, 8000));
  int32_t position = 0;
  std::vector<int16_t> dst(80, -7);
  EXPECT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessNeedMore);
  EXPECT_EQ(q->Size(), 1);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(dst, std::vector<int16_t>(80, -7));
  EXPECT_EQ(g.ReadSamples(nullptr, &position, 160, dst.data(), 1), kProcessNeedMore);
}

TEST(AudioGatheringTest, BlockSpansThreeFrames) {
  Gatherer g;
  auto q = plainQueue(8);
  const auto a = counting(50, 0), b = counting(50, 50), c = counting(50, 100);
  ASSERT_TRUE(pushPcm(*q, a.data(), 50, 8000, 0));
  ASSERT_TRUE(pushPcm(*q, b.data(), 50, 8000, 50));
  ASSERT_TRUE(pushPcm(*q, c.data(), 50, 8000, 100));
  int32_t position = 60;  // 30 samples of the first frame already taken
  std::vector<int16_t> dst(80);
  ASSERT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessDone);
  EXPECT_EQ(dst, counting(80, 30));
  EXPECT_EQ(position, 20);
  EXPECT_EQ(q->Size(), 1);
  EXPECT_EQ(g.Template().Pts(), 30);  // the block's first sample
}

TEST(AudioGatheringTest, RateChangesAndBadFrames) {
  const auto pcm16 = counting(320);
  {
    // Mode 1, a processor that can run at the new rate: it takes it.
    Gatherer g;
    auto q = plainQueue(4);
    pushPcm(*q, pcm16.data(), 320, 16000);
    int32_t position = 0;
    std::vector<int16_t> dst(80);
    EXPECT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessRateChanged);
    EXPECT_EQ(g.SampleRate(), 16000);
    EXPECT_EQ(q->Size(), 1);
  }
  {
    // Mode 1, a processor that chooses another rate: it moves to it once,
    // then resamples.
    Gatherer g;
    g.resample = true;
    g.chosenRate = 16000;
    auto q = plainQueue(4);
    pushPcm(*q, pcm16.data(), 320, 48000);
    int32_t position = 0;
    std::vector<int16_t> dst(80);
    EXPECT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessRateChanged);
    EXPECT_EQ(g.SampleRate(), 16000);
    g.Reinit();
    EXPECT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessDone);
    EXPECT_EQ(position, 480);
  }
  {
    // Mode 2 follows: twice the bytes at 16000, resampled down to 80.
    Gatherer g;
    auto q = plainQueue(4);
    pushPcm(*q, pcm16.data(), 320, 16000);
    int32_t position = 0;
    std::vector<int16_t> dst(80), want(80);
    ASSERT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 2), kProcessDone);
    EXPECT_EQ(g.SampleRate(), 8000);
    EXPECT_EQ(position, 320);
    ASSERT_EQ(audio::resampleLinear(want.data(), pcm16.data(), 160, 16000, 8000), 80);
    EXPECT_EQ(dst, want);
  }
  {
    // A frame without a rate is logged and dropped; the next read goes on.
    zeltest::LogCapture log;
    Gatherer g;
    auto q = plainQueue(4);
    pushPcm(*q, pcm16.data(), 80, 8000);
    q->At(q->ReadIndex())->SetSampleRate(0);
    pushPcm(*q, pcm16.data(), 80, 8000);
    int32_t position = 0;
    std::vector<int16_t> dst(80);
    EXPECT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessFailed);
    EXPECT_EQ(q->Size(), 1);
    EXPECT_EQ(log.Count("frame param fatal error:0, 8000"), 1);
    EXPECT_EQ(g.ReadSamples(q.get(), &position, 160, dst.data(), 1), kProcessDone);
  }
}

TEST(AudioGatheringTest, OutputStampsAdvanceWithinOneFrame) {
  Gatherer g;
  auto in = plainQueue(4);
  auto out = sharedQueue();
  const auto pcm = counting(480);
  pushPcm(*in, pcm.data(), 480, 8000, 1000, 90000);
  g.SetInputQueues({in});
  g.SetOutputQueue(out);
  std::vector<Block> blocks;
  std::vector<int16_t> got;
  EXPECT_EQ(runUntilIdle(g, *out, &got, &blocks), kProcessNeedMore);
  ASSERT_EQ(blocks.size(), 6u);
  for (size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_EQ(blocks[k].pts, 1000 + static_cast<int64_t>(k) * 900);
    EXPECT_EQ(blocks[k].rate, 8000);
  }
  EXPECT_EQ(got, pcm);
  // Once the input has ended, a shortfall means finished.
  g.SetInputEnd();
  EXPECT_EQ(g.Process(), kProcessFinished);
}

TEST(AudioProcessorTest, FactoryAndEndStatus) {
  for (int32_t type = 0; type <= 6; ++type) {
    auto p = createProcessor(type);
    ASSERT_TRUE(p) << type;
    EXPECT_EQ(p->GetType(), type);
    EXPECT_FALSE(p->IsVideo());
    EXPECT_TRUE(p->IsEndStatus(kProcessNeedMore));
    EXPECT_TRUE(p->IsEndStatus(kProcessFailed));
    EXPECT_EQ(p->State(), kStateCreated);
    EXPECT_EQ(p->SetInputQueues({}), kProcessFailed);
  }
  zeltest::LogCapture log;
  EXPECT_FALSE(createProcessor(7));
  EXPECT_FALSE(createProcessor(10));
  EXPECT_EQ(log.Count("Not support create this module"), 2);
}

// Input above 16 kHz gathers up to three times (48 kHz over 16 kHz) the
// block's bytes before resampling; 768-sample blocks need more than a small
// fixed buffer would hold.
TEST(AudioProcessorTest, HowlingSuppressorTakesHighRateInput) {
  for (int rate : {32000, 48000}) {
    SCOPED_TRACE(rate);
    AudioHS hs;
    auto in = plainQueue(64);
    auto out = sharedQueue(1 << 16);
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 2));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.05));
    test::pushFrames(*in, pcm, rate / 100, rate);
    hs.SetInputQueues({in});
    hs.SetOutputQueue(out);
    std::vector<Block> blocks;
    EXPECT_EQ(runUntilIdle(hs, *out, nullptr, &blocks), kProcessNeedMore);
    EXPECT_EQ(hs.SampleRate(), 16000);
    // Half a second at 16000 Hz is 10 whole blocks of 768.
    ASSERT_EQ(blocks.size(), 10u);
    EXPECT_EQ(blocks[0].samples.size(), 768u);
  }
}

}  // namespace
}  // namespace vmedia::avprocess
