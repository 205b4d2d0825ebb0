#include "business/media/talk_params.h"

#include <gtest/gtest.h>

namespace vbusiness::media {
namespace {

TEST(TalkParamsTest, SampleRateChoice) {
  struct Case {
    std::vector<int32_t> microphone;
    std::vector<int32_t> speaker;
    int32_t preferred;
    int32_t chosen;
  };
  const Case cases[] = {
      {{}, {}, 0, 16000},
      {{}, {}, 8000, 16000},
      {{8000, 16000}, {16000}, 0, 16000},    // the one speaker rate is preferred
      {{8000, 16000}, {44100}, 0, 8000},     // not offered by the microphone
      {{8000, 16000}, {16000}, 8000, 8000},  // the playing rate wins when offered
      {{8000, 16000}, {16000}, 44100, 8000},
      {{8000, 16000}, {8000, 16000}, 0, 8000},  // two speaker rates: no preference
      {{16000, 8000}, {}, -1, 16000},
      {{}, {8000}, 0, 16000},  // no microphone rate at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseSdkTalkSampleRate(c.microphone, c.speaker, c.preferred), c.chosen) << c.preferred;
  }
}

TEST(TalkParamsTest, CaptureCodecFollowsTheRate) {
  for (const auto& [rate, codec] :
       {std::pair{16000, kCodecPcmMuLaw}, std::pair{8000, kCodecPcmALaw}, std::pair{44100, kCodecPcmALaw}}) {
    const TalkCaptureParams params = talkCaptureParams(rate);
    EXPECT_EQ(params.codec, codec) << rate;
    EXPECT_EQ(params.reserved, -1);
    EXPECT_EQ(params.sampleRate, rate);
    EXPECT_EQ(params.channels, 1);
    EXPECT_EQ(params.bitsPerSample, 16);
  }
}

}  // namespace
}  // namespace vbusiness::media
