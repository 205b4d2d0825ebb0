// AudioVAD: the voice-activity detector on 30 ms blocks at 8, 16, 32 or
// 48 kHz (other rates run at the highest of these not above the input; rates
// below 8000 run at 8000). The block passes through unchanged; the decision
// stays in the detector.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/voice_activity_detector.h"

namespace vmedia::avprocess {

class AudioVAD : public AudioProcessor {
 public:
  AudioVAD();
  ~AudioVAD() override;

  int32_t GetType() const override { return kTypeAudioVAD; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  bool NeedResample(int32_t inputRate, int32_t* chosen) override;
  int32_t Process() override { return RunCommonStep(); }
  // The last decision: 1 voice, 0 none.
  int32_t VoiceState() const { return vad_.voiceState; }

 private:
  void EnsureState() override;
  void RunBlock(Frame& output) override;

  audio::VadHandle vad_;
  bool created_ = false;
};

}  // namespace vmedia::avprocess
