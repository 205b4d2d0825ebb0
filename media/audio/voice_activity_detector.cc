#include "media/audio/voice_activity_detector.h"

#include "media/audio/webrtc_vad_api.h"

namespace vmedia::audio {

void scaleSamples(int16_t* samples, int count, int gain) {
  if (samples == nullptr || gain >= 256) return;
  for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((gain * samples[i]) >> 8);
}

int vadCreate(VadHandle* handle) {
  if (handle == nullptr) return -1;
  *handle = VadHandle{};
  handle->detector = WebRtcVad_Create();
  if (handle->detector == nullptr) return -1;
  if (WebRtcVad_Init(handle->detector) != 0 || WebRtcVad_set_mode(handle->detector, handle->vadMode) != 0) {
    WebRtcVad_Free(handle->detector);
    handle->detector = nullptr;
    return -1;
  }
  return 0;
}

int vadProcess(int16_t* samples, int count, int rate, VadHandle* handle) {
  if (samples == nullptr || handle == nullptr || handle->detector == nullptr || count < 0) return -1;
  scaleSamples(samples, count, handle->inputGain);
  const int decision = WebRtcVad_Process(handle->detector, rate, samples, static_cast<size_t>(count));
  int64_t energy = 0;
  for (int i = 0; i < count; ++i) energy += static_cast<int64_t>(samples[i]) * samples[i];
  handle->energy = count <= 0 ? -1 : energy;
  // A refused block is a failure, not a "no voice" verdict: the state stays.
  if (decision < 0) return -1;
  int state;
  if (handle->voiceState == 0 || decision != 0) {
    handle->hangoverCount = 0;
    state = decision;
  } else {
    ++handle->hangoverCount;
    state = handle->hangoverCount <= handle->hangover ? 1 : 0;
  }
  handle->changed = state != handle->voiceState ? 1 : 0;
  handle->voiceState = state;
  return 0;
}

int vadFree(VadHandle* handle) {
  if (handle == nullptr) return -1;
  if (handle->detector != nullptr) WebRtcVad_Free(handle->detector);
  handle->detector = nullptr;
  return 0;
}

}  // namespace vmedia::audio
