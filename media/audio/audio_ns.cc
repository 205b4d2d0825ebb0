#include "media/audio/audio_ns.h"

#include <cstring>

#include "foundation/log.h"
#include "media/audio/audio_processor_util.h"

namespace vmedia::avprocess {

AudioNS::AudioNS() {
  frameLength_ = tenMsSamples(sampleRate_);
  AllocWorkBuffer(sampleRate_);
}

AudioNS::~AudioNS() { FreeSuppressor(); }

void AudioNS::FreeSuppressor() {
  if (ns_ != nullptr) WebRtcNs_Free(ns_);
  ns_ = nullptr;
  nsRate_ = 0;
}

bool AudioNS::NeedResample(int32_t inputRate, int32_t* chosen) { return needResampleNarrowband(inputRate, chosen); }

void AudioNS::AllocWorkBuffer(int32_t rate) {
  frameLength_ = tenMsSamples(rate);
  AudioProcessor::AllocWorkBuffer(rate);
  in_.assign(static_cast<size_t>(frameLength_), 0.0f);
  out_.assign(static_cast<size_t>(frameLength_), 0.0f);
}

void AudioNS::Reinit() {
  vutil::logPrint(vutil::kLogDebug, "AudioNS", "### audioprocessing  VXAudioNSProcessor::Reset() ###!");
  if (ns_ != nullptr) {
    FreeSuppressor();
    EnsureState();
  }
  AllocWorkBuffer(sampleRate_);
}

void AudioNS::EnsureState() {
  if (ns_ != nullptr) {
    if (nsRate_ == sampleRate_) return;
    Reinit();
    return;
  }
  ns_ = WebRtcNs_Create();
  if (ns_ == nullptr) return;
  if (WebRtcNs_Init(ns_, static_cast<uint32_t>(sampleRate_)) != 0) {
    FreeSuppressor();
    return;
  }
  nsRate_ = sampleRate_;
  if (aecPresent_) {
    WebRtcNs_set_policy(ns_, 3);
  } else if (sampleRate_ == 8000) {
    WebRtcNs_set_policy(ns_, 1);
  } else if (sampleRate_ == 16000) {
    WebRtcNs_set_policy(ns_, 2);
  }
}

void AudioNS::RunBlock(Frame& output) {
  auto* out = reinterpret_cast<int16_t*>(output.Data(0));
  const int16_t first = workBuffer_[0];
  bool constant = true;
  for (int32_t i = 3; i < frameLength_ && constant; i += 3) constant = workBuffer_[static_cast<size_t>(i)] == first;
  if (constant || ns_ == nullptr) {
    // Digital silence or a constant needs no suppression; a block without
    // a suppressor (its creation failed) leaves as it came.
    if (constant) {
      std::memset(out, 0, static_cast<size_t>(frameLength_) * 2);
    } else {
      std::memcpy(out, workBuffer_.data(), static_cast<size_t>(frameLength_) * 2);
    }
    return;
  }
  for (int32_t i = 0; i < frameLength_; ++i) in_[static_cast<size_t>(i)] = workBuffer_[static_cast<size_t>(i)];
  const float* bands[1] = {in_.data()};
  float* outBands[1] = {out_.data()};
  WebRtcNs_Analyze(ns_, in_.data());
  WebRtcNs_Process(ns_, bands, 1, outBands);
  for (int32_t i = 0; i < frameLength_; ++i) {
    const int16_t v = floatToS16(out_[static_cast<size_t>(i)]);
    out[i] = aecPresent_ ? saturateS16(v * 4) : v;
  }
}

}  // namespace vmedia::avprocess
