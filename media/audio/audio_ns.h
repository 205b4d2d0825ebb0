// AudioNS: WebRTC's noise suppressor on 10 ms blocks at 8000 or 16000 Hz
// (other rates are resampled to one of them). The library ships the float
// suppressor, so blocks go int16 -> float -> Analyze, Process -> int16
// (saturated). Digital silence or a constant skips the suppressor and comes
// out as zeros. Next to an echo canceller the output is raised fourfold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/webrtc_vad_api.h"

namespace vmedia::avprocess {

class AudioNS : public AudioProcessor {
 public:
  AudioNS();
  ~AudioNS() override;

  int32_t GetType() const override { return kTypeAudioNS; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  bool NeedResample(int32_t inputRate, int32_t* chosen) override;
  int32_t Process() override { return RunCommonStep(); }

  // Accepted and kept; the suppressor has no control entry for it.
  void SetNsControl(int32_t value) { nsControl_ = value; }
  int32_t NsControl() const { return nsControl_; }
  // The second setting nothing reads.
  void SetSecondSetting(int32_t value) { secondSetting_ = value; }
  // Set by the chain manager: whether the chain holds an echo canceller.
  void SetAecPresent(bool present) { aecPresent_ = present; }
  bool AecPresent() const { return aecPresent_; }
  // The chain's howling suppressor, kept and not used.
  void SetHowlingSuppressor(std::shared_ptr<Processor> hs) { hs_ = std::move(hs); }
  bool HasSuppressorInstance() const { return ns_ != nullptr; }

 private:
  void EnsureState() override;
  void RunBlock(Frame& output) override;
  void FreeSuppressor();

  int32_t nsControl_ = -1;
  int32_t secondSetting_ = 0;
  NsHandle* ns_ = nullptr;
  int32_t nsRate_ = 0;
  bool aecPresent_ = false;
  std::shared_ptr<Processor> hs_;
  std::vector<float> in_;
  std::vector<float> out_;
};

}  // namespace vmedia::avprocess
