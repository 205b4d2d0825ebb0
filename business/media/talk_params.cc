/*
 * Chooses the rate a talk is captured at and builds the capture record, whose codec follows from
 * the rate alone.
 */
#include "business/media/talk_params.h"

#include <algorithm>

namespace vbusiness::media {

TalkCaptureParams talkCaptureParams(int32_t sampleRate) {
  TalkCaptureParams params;
  params.codec = sampleRate == 16000 ? kCodecPcmMuLaw : kCodecPcmALaw;
  params.sampleRate = sampleRate;
  return params;
}

int32_t chooseSdkTalkSampleRate(const std::vector<int32_t>& microphoneRates, const std::vector<int32_t>& speakerRates,
                                int32_t preferred) {
  if (microphoneRates.empty() && speakerRates.empty()) return kDefaultTalkSampleRate;
  if (preferred <= 0 && speakerRates.size() == 1) preferred = speakerRates.front();
  // Speaker rates only steer the preference: microphone {8000}, speaker {16000} and preferred 0
  // look for 16000, miss, and return 8000.
  if (std::find(microphoneRates.begin(), microphoneRates.end(), preferred) != microphoneRates.end()) {
    return preferred;
  }
  return microphoneRates.empty() ? kDefaultTalkSampleRate : microphoneRates.front();
}

}  // namespace vbusiness::media
