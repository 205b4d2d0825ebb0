// AudioAEC: WebRTC's float echo canceller (aggressive suppression) on 10 ms
// blocks at 8000 or 16000 Hz. The far end (the reference queue) drives the
// rate; the near end (the main input) is resampled to it. Without a far end
// the canceller runs on the near end alone. Produced frames bypass the frame
// callback.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/audio/webrtc_vad_api.h"

namespace vmedia::avprocess {

class AudioAEC : public AudioProcessor {
 public:
  AudioAEC();
  ~AudioAEC() override;

  int32_t GetType() const override { return kTypeAudioAEC; }
  void Reinit() override;
  void AllocWorkBuffer(int32_t rate) override;
  bool NeedResample(int32_t inputRate, int32_t* chosen) override;
  int32_t Process() override;
  // The far-end input (what is being played).
  void SetReferenceQueue(QueuePtr queue) override { farQueue_ = std::move(queue); }
  const QueuePtr& ReferenceQueue() const { return farQueue_; }

 private:
  // The canceller gathers two inputs in a step of its own (Process).
  void RunBlock(Frame& /*output*/) override {}
  void CreateCanceller();
  void FreeCanceller();

  QueuePtr farQueue_;
  int32_t farPosition_ = 0;
  void* aec_ = nullptr;
  std::vector<int16_t> farBlock_;
  std::vector<float> farFloat_;
  std::vector<float> nearFloat_;
  std::vector<float> outFloat_;
  int32_t nearCount_ = 0;
};

}  // namespace vmedia::avprocess
