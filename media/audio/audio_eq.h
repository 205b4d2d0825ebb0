// AudioEQ: the voice-band equaliser on blocks of 80 samples at 8000 Hz and
// 160 otherwise, at the input's rate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/equalizer.h"

namespace vmedia::avprocess {

class AudioEQ : public AudioProcessor {
 public:
  AudioEQ();
  ~AudioEQ() override;

  int32_t GetType() const override { return kTypeAudioEQ; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  int32_t Process() override { return RunCommonStep(); }

 private:
  void EnsureState() override;
  void RunBlock(Frame& output) override;

  audio::EqualizerHandle* eq_ = nullptr;
};

}  // namespace vmedia::avprocess
