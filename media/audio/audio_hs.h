// AudioHS: the howling suppressor on 768-sample blocks at 8000 or 16000 Hz
// (other rates are resampled to one of them), with a soft start next to an
// echo canceller and, in mode 1, a stream resampler to the owner's output
// rate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/howling_suppressor.h"

namespace vmedia::avprocess {

class AudioHS : public AudioProcessor {
 public:
  AudioHS();
  ~AudioHS() override;

  int32_t GetType() const override { return kTypeAudioHS; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  bool NeedResample(int32_t inputRate, int32_t* chosen) override;
  int32_t Process() override { return RunCommonStep(); }
  void SetMode(int32_t mode) { mode_ = mode; }
  int32_t Mode() const { return mode_; }
  void SetAecPresent(bool present) { aecPresent_ = present; }
  bool AecPresent() const { return aecPresent_; }

 private:
  void EnsureState() override;
  int32_t OutputBytes() const override;
  void RunBlock(Frame& output) override;
  // Samples a block becomes at the output rate.
  int32_t OutputLength() const;

  int32_t mode_ = 0;
  int32_t frameCount_ = 0;
  audio::HowlingSuppressor* hs_ = nullptr;
  bool aecPresent_ = false;
  std::vector<int16_t> resampleIn_;
};

}  // namespace vmedia::avprocess
