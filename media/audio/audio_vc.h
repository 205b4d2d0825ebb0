// AudioVC: the voice changer on 160-sample blocks at the input's rate; where
// it cannot run (rates other than 8000 and 16000, a failed step) the block
// passes through.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/voice_changer.h"

namespace vmedia::avprocess {

class AudioVC : public AudioProcessor {
 public:
  AudioVC();
  ~AudioVC() override;

  int32_t GetType() const override { return kTypeAudioVC; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  int32_t Process() override { return RunCommonStep(); }
  // Mode 0 shifts by -6 semitones, 1 by +7, any other by 0; a change rebuilds
  // the changer.
  void SetMode(int32_t mode);
  int32_t Mode() const { return mode_; }

 private:
  void EnsureState() override;
  void RunBlock(Frame& output) override;
  void FreeChanger();

  int32_t mode_ = 0;
  audio::VoiceChanger* vc_ = nullptr;
  int32_t vcRate_ = 0;
};

}  // namespace vmedia::avprocess
