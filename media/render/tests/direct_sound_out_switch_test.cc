// An output that changes queues while it plays (a processor switched in or
// out between the decoder and the render) keeps what its ring holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/render/tests/audio_out_test_util.h"

namespace vmedia::render {
namespace {

using test::Harness;
using test::kMono8k;
namespace pf = vutil::platform;

// The samples of audio in a WAV the output wrote.
size_t audioSamples(const std::string& wav) {
  const std::vector<uint8_t> bytes = test::readFile(wav);
  std::vector<int16_t> samples((bytes.size() > 44 ? bytes.size() - 44 : 0) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return test::audioSampleCount(samples);
}

TEST(DirectSoundOutSwitch, ASecondQueueFollowsTheFirstWithoutLosingTheRing) {
  const std::vector<uint8_t> input = test::makePcm("queue_switch_src", kMono8k, {"anoisesrc=r=8000:d=2:a=0.5:seed=3"});
  ASSERT_EQ(input.size(), 32000u);
  Harness h;
  pf::setRenderSinkFactory([] { return pf::makeWavRenderSink("queue_switch.wav"); });
  h.Start();
  DirectSoundOut* out = h.render_->OutputForTesting();
  ASSERT_NE(out, nullptr);
  const std::vector<uint8_t> first(input.begin(), input.begin() + 16000);
  size_t fed = 0;
  for (int ms = 0; ms < 3000 && (fed < first.size() || h.queue_->Size() > 0); ++ms) {
    test::feedFrames(*h.queue_, kMono8k, first, &fed);
    h.Step();
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_EQ(h.queue_->Size(), 0);
  // The first queue is played out into the ring; the rest comes on another
  // queue, its time stamps going on from the first.
  const int64_t starts = out->FillStarts();
  auto second = std::make_shared<FrameQueue>(64);
  h.render_->setInputQueue(second);
  h.render_->renderStep();
  for (int ms = 0; ms < 3000; ++ms) {
    test::feedFrames(*second, kMono8k, input, &fed);
    h.Step();
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(out->FillStarts(), starts) << "the output restarted";
  h.render_.reset();
  const size_t played = audioSamples("queue_switch.wav");
  std::printf("2 s over two queues: %zu samples of audio played (16000 fed)\n", played);
  // A restart throws away the ring's blocks written ahead of the play
  // cursor and leads with a block of silence.
  EXPECT_GE(played, 16000u - 40);
  EXPECT_LE(played, 16000u + 40);
}

}  // namespace
}  // namespace vmedia::render
