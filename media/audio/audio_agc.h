// AudioAGC: WebRTC's gain control in fixed-digital mode (levels 0..255,
// target 0 dBFS, 20 dB compression gain, limiter on) on blocks of 80 samples
// at 8000 Hz and 160 otherwise. Without an instance (its creation failed,
// tried again next block) a block passes through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/webrtc_vad_api.h"

namespace vmedia::avprocess {

class AudioAGC : public AudioProcessor {
 public:
  AudioAGC();
  ~AudioAGC() override;

  int32_t GetType() const override { return kTypeAudioAGC; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  int32_t Process() override { return RunCommonStep(); }
  bool HasInstance() const { return agc_ != nullptr; }

 private:
  void EnsureState() override;
  void RunBlock(Frame& output) override;
  void FreeInstance();

  void* agc_ = nullptr;
  int32_t agcRate_ = 0;
};

}  // namespace vmedia::avprocess
