#include "media/audio/audio_agc.h"

#include <cstring>

namespace vmedia::avprocess {

namespace {
int32_t agcBlock(int32_t rate) { return rate == 8000 ? 80 : 160; }
}  // namespace

AudioAGC::AudioAGC() {
  frameLength_ = agcBlock(sampleRate_);
  AllocWorkBuffer(sampleRate_);
}

AudioAGC::~AudioAGC() { FreeInstance(); }

void AudioAGC::FreeInstance() {
  if (agc_ != nullptr) WebRtcAgc_Free(agc_);
  agc_ = nullptr;
  agcRate_ = 0;
}

void AudioAGC::AllocWorkBuffer(int32_t rate) {
  frameLength_ = agcBlock(rate);
  AudioProcessor::AllocWorkBuffer(rate);
}

void AudioAGC::Reinit() {
  if (agc_ != nullptr) {
    FreeInstance();
    EnsureState();
  }
  AllocWorkBuffer(sampleRate_);
}

void AudioAGC::EnsureState() {
  if (agc_ != nullptr) {
    if (agcRate_ != sampleRate_) Reinit();
    return;
  }
  agc_ = WebRtcAgc_Create();
  if (agc_ == nullptr) return;
  if (WebRtcAgc_Init(agc_, 0, 255, 2, static_cast<uint32_t>(sampleRate_)) != 0) {
    FreeInstance();
    return;
  }
  agcRate_ = sampleRate_;
  WebRtcAgcConfig config{};
  config.targetLevelDbfs = 0;
  config.compressionGaindB = 20;
  config.limiterEnable = 1;
  WebRtcAgc_set_config(agc_, config);
}

void AudioAGC::RunBlock(Frame& output) {
  auto* out = reinterpret_cast<int16_t*>(output.Data(0));
  if (agc_ != nullptr) {
    const int16_t* in[1] = {workBuffer_.data()};
    int16_t* outBands[1] = {out};
    int32_t micLevel = 0;
    uint8_t saturation = 0;
    if (WebRtcAgc_Process(agc_, in, 1, static_cast<size_t>(frameLength_), outBands, 0, &micLevel, 0, &saturation) ==
        0) {
      return;
    }
  }
  // No instance, or a block it refused: the block leaves as it came rather
  // than an unwritten frame.
  std::memcpy(out, workBuffer_.data(), static_cast<size_t>(frameLength_) * 2);
}

}  // namespace vmedia::avprocess
