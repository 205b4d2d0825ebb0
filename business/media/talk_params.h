// The talk audio a player captures: which sampling rate it asks the
// capture for, and the capture parameters that go with the rate.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace vbusiness::media {

// The capture record handed to the audio data source.
struct TalkCaptureParams {
  int32_t codec = 0;
  int32_t reserved = -1;
  int32_t sampleRate = 0;
  int32_t channels = 1;
  int32_t bitsPerSample = 16;
};

// The media layer's codec numbers of the two G.711 laws.
constexpr int32_t kCodecPcmALaw = 210;
constexpr int32_t kCodecPcmMuLaw = 211;
constexpr int32_t kDefaultTalkSampleRate = 16000;

// µ-law at 16 kHz, A-law at every other rate: what the devices decode.
TalkCaptureParams talkCaptureParams(int32_t sampleRate);

// The rate an SDK caller's device can take: the preferred rate (that of
// the audio being played, 0 or less when none) when the microphone offers
// it, else the microphone's first rate. With no preferred rate and a
// speaker of one rate, that rate is preferred. 16000 without any rates.
int32_t chooseSdkTalkSampleRate(const std::vector<int32_t>& microphoneRates, const std::vector<int32_t>& speakerRates,
                                int32_t preferred);

}  // namespace vbusiness::media
