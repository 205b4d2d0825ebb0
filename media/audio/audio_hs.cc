#include "media/audio/audio_hs.h"

#include <algorithm>
#include <cstring>

#include "media/audio/audio_processor_util.h"

namespace vmedia::avprocess {

AudioHS::AudioHS() {
  frameLength_ = audio::kHowlingBlock;
  AllocWorkBuffer(sampleRate_);
}

AudioHS::~AudioHS() { audio::howlingSuppressorFree(hs_); }

bool AudioHS::NeedResample(int32_t inputRate, int32_t* chosen) { return needResampleNarrowband(inputRate, chosen); }

void AudioHS::AllocWorkBuffer(int32_t rate) {
  frameLength_ = audio::kHowlingBlock;
  AudioProcessor::AllocWorkBuffer(rate);
  resampleIn_.assign(static_cast<size_t>(frameLength_), 0);
}

void AudioHS::Reinit() {
  if (hs_ != nullptr) {
    audio::howlingSuppressorFree(hs_);
    hs_ = nullptr;
    EnsureState();
  }
  AllocWorkBuffer(sampleRate_);
}

void AudioHS::EnsureState() {
  if (hs_ != nullptr) {
    if (audio::howlingSuppressorGetRate(hs_) != sampleRate_) Reinit();
    return;
  }
  hs_ = audio::howlingSuppressorCreate(audio::kHowlingBlock, sampleRate_);
  if (hs_ == nullptr) return;
  if (mode_ == 0) {
    audio::howlingSuppressorSetParams(15, 500, 2, hs_);
  } else if (mode_ == 1) {
    audio::howlingSuppressorSetParams(7, 500, 2, hs_);
    frameCount_ = 0;
  }
}

int32_t AudioHS::OutputLength() const {
  if (outputSampleRate_ > 0 && outputSampleRate_ != sampleRate_) {
    return static_cast<int32_t>(static_cast<int64_t>(outputSampleRate_) * audio::kHowlingBlock / sampleRate_);
  }
  return audio::kHowlingBlock;
}

int32_t AudioHS::OutputBytes() const { return std::max(audio::kHowlingBlock, OutputLength()) * 2; }

void AudioHS::RunBlock(Frame& output) {
  auto* out = reinterpret_cast<int16_t*>(output.Data(0));
  const bool narrow = sampleRate_ == 8000 || sampleRate_ == 16000;
  if (narrow && hs_ != nullptr) {
    audio::howlingSuppressorSetRate(sampleRate_, hs_);
    if (mode_ == 0) {
      if (aecPresent_) {
        audio::howlingSuppressorSetParams(15, 500, 2, hs_);
      } else {
        audio::howlingSuppressorSetParams(300, 1000, 2, hs_);
      }
    } else if (mode_ == 1) {
      audio::howlingSuppressorSetParams(sampleRate_ == 16000 ? 7 : 5, 500, 0, hs_);
      ++frameCount_;
    }
  }
  if (audio::howlingSuppressorProcess(workBuffer_.data(), out, hs_) != 0) {
    std::memcpy(out, workBuffer_.data(), static_cast<size_t>(frameLength_) * 2);
  }
  if (aecPresent_ && narrow && frameCount_ >= 1) {
    const int32_t first = sampleRate_ == 8000 ? 10 : 20;
    const int32_t second = sampleRate_ == 8000 ? 30 : 60;
    const int shift = frameCount_ < first ? 3 : frameCount_ < second ? 2 : 0;
    if (shift != 0) {
      for (int32_t i = 0; i < frameLength_; ++i) out[i] = static_cast<int16_t>(out[i] >> shift);
    }
  }
  if (mode_ == 1 && outputSampleRate_ > 0 && outputSampleRate_ != sampleRate_) {
    if (streamResampler_.initialised == 0)
      audio::streamResamplerInit(sampleRate_, outputSampleRate_, &streamResampler_);
    const int32_t d = OutputLength();
    std::memcpy(resampleIn_.data(), out, static_cast<size_t>(frameLength_) * 2);
    const int written = audio::streamResamplerProcess(out, resampleIn_.data(), frameLength_, &streamResampler_);
    if (written != d) std::memset(out, 0, static_cast<size_t>(d) * 2);
    output.SetNbSamples(d);
    output.SetSampleRate(outputSampleRate_);
  }
}

}  // namespace vmedia::avprocess
