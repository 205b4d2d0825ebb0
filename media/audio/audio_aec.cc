#include "media/audio/audio_aec.h"

#include "media/audio/audio_processor_util.h"

namespace vmedia::avprocess {

AudioAEC::AudioAEC() {
  frameLength_ = tenMsSamples(sampleRate_);
  AllocWorkBuffer(sampleRate_);
}

AudioAEC::~AudioAEC() { FreeCanceller(); }

bool AudioAEC::NeedResample(int32_t inputRate, int32_t* chosen) { return needResampleNarrowband(inputRate, chosen); }

void AudioAEC::AllocWorkBuffer(int32_t rate) {
  frameLength_ = tenMsSamples(rate);
  AudioProcessor::AllocWorkBuffer(rate);
  const auto n = static_cast<size_t>(frameLength_);
  farBlock_.assign(n, 0);
  farFloat_.assign(n, 0.0f);
  nearFloat_.assign(n, 0.0f);
  outFloat_.assign(n, 0.0f);
}

void AudioAEC::FreeCanceller() {
  if (aec_ != nullptr) WebRtcAec_Free(aec_);
  aec_ = nullptr;
}

void AudioAEC::CreateCanceller() {
  aec_ = WebRtcAec_Create();
  if (aec_ == nullptr) return;
  if (WebRtcAec_Init(aec_, sampleRate_, sampleRate_) != 0) {
    FreeCanceller();
    return;
  }
  AecConfig config{};
  config.nlpMode = 2;
  config.skewMode = 0;
  config.metricsMode = 0;
  config.delay_logging = 0;
  WebRtcAec_set_config(aec_, config);
}

void AudioAEC::Reinit() {
  if (aec_ != nullptr) {
    FreeCanceller();
    CreateCanceller();
  }
  AllocWorkBuffer(sampleRate_);
}

int32_t AudioAEC::Process() {
  if (aec_ == nullptr) CreateCanceller();
  const bool ended = state_ == kStateInputEnded;
  if (farQueue_) {
    const int32_t far = ReadSamples(farQueue_.get(), &farPosition_, frameLength_ * 2, farBlock_.data(), 1);
    if (far == kProcessDone) {
      for (int32_t i = 0; i < frameLength_; ++i) farFloat_[static_cast<size_t>(i)] = farBlock_[static_cast<size_t>(i)];
      if (aec_ != nullptr) WebRtcAec_BufferFarend(aec_, farFloat_.data(), static_cast<size_t>(frameLength_));
    } else if (far == kProcessRateChanged) {
      Reinit();
    }
  }
  if (!outputQueue_ || inputQueues_.empty() || !inputQueues_[0]) return ended ? kProcessFinished : kProcessNeedMore;
  Frame* output = ReserveOutput(frameLength_ * 2);
  if (output == nullptr || output->Data(0) == nullptr) {
    return ended && !BlockQueued() ? kProcessFinished : kProcessNeedMore;
  }
  const int32_t near = ReadSamples(inputQueues_[0].get(), &position_, frameLength_ * 2, workBuffer_.data(), 2);
  if (near < 0) return ended ? kProcessFinished : near;
  if (near == kProcessRateChanged) return near;
  for (int32_t i = 0; i < frameLength_; ++i) nearFloat_[static_cast<size_t>(i)] = workBuffer_[static_cast<size_t>(i)];
  ++nearCount_;
  auto* out = reinterpret_cast<int16_t*>(output->Data(0));
  bool processed = false;
  if (aec_ != nullptr) {
    const float* nearBands[1] = {nearFloat_.data()};
    float* outBands[1] = {outFloat_.data()};
    processed = WebRtcAec_Process(aec_, nearBands, 1, outBands, static_cast<size_t>(frameLength_), 170, 0) == 0;
  }
  for (int32_t i = 0; i < frameLength_; ++i) {
    out[i] = processed ? floatToS16(outFloat_[static_cast<size_t>(i)]) : workBuffer_[static_cast<size_t>(i)];
  }
  SetOutputProperties(*output);
  output->SetNbSamples(frameLength_);
  CommitOutput(output, false);
  return kProcessDone;
}

}  // namespace vmedia::avprocess
