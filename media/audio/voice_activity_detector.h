// Voice-activity detection: the WebRTC detector behind an input attenuation,
// a hang-over of 16 blocks and an energy measure.
//
// The caller owns the VadHandle record; vadCreate fills it and creates the
// detector, vadFree frees the detector. One handle serves one stream on one
// thread at a time.
#pragma once

#include <cstdint>

extern "C" {
typedef struct WebRtcVadInst VadInst;
}

namespace vmedia::audio {

struct VadHandle {
  VadInst* detector = nullptr;
  int32_t hangover = 16;  // unvoiced blocks that still count as voice
  int32_t hangoverCount = 0;
  int32_t vadMode = 3;
  int32_t inputGain = 20;  // in 1/256
  int32_t voiceState = 0;  // 1 voice, 0 none
  int32_t changed = 0;     // 1 when the last block changed voiceState
  int64_t energy = 0;      // of the attenuated block, -1 for an empty one
};

// samples[i] = (gain * samples[i]) >> 8 in place; nothing when gain >= 256.
void scaleSamples(int16_t* samples, int count, int gain);

// -1 for a null handle or a detector that cannot be made, else 0.
int vadCreate(VadHandle* handle);
// Attenuates the caller's block in place to inputGain/256, then decides.
// 0, or -1 for a null argument or a block the detector refuses (its length
// must be 10, 20 or 30 ms at 8, 16, 32 or 48 kHz); a refused block leaves the
// voice state as it was.
int vadProcess(int16_t* samples, int count, int rate, VadHandle* handle);
int vadFree(VadHandle* handle);

}  // namespace vmedia::audio
