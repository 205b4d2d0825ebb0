/*
 * Shifts the pitch of 160-sample blocks with a changer built for one rate and one mode.
 * EnsureState creates it on first need and rebuilds it through Reinit when sampleRate_ no longer
 * matches vcRate_.
 */
#include "media/audio/audio_vc.h"

#include <cstring>

#include "foundation/log.h"

namespace vmedia::avprocess {

namespace {
constexpr int32_t kVcBlock = 160;
float semitonesOf(int32_t mode) { return mode == 0 ? -6.0f : mode == 1 ? 7.0f : 0.0f; }
}  // namespace

AudioVC::AudioVC() {
  frameLength_ = kVcBlock;
  AllocWorkBuffer(sampleRate_);
}

AudioVC::~AudioVC() { FreeChanger(); }

void AudioVC::FreeChanger() {
  audio::voiceChangerFree(vc_);
  vc_ = nullptr;
  vcRate_ = 0;
}

void AudioVC::AllocWorkBuffer(int32_t rate) {
  frameLength_ = kVcBlock;
  AudioProcessor::AllocWorkBuffer(rate);
}

void AudioVC::SetMode(int32_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  Reinit();
  vutil::logPrint(vutil::kLogDebug, "AudioVC", "%p, update vc mode:%d", static_cast<void*>(this), mode);
}

void AudioVC::Reinit() {
  // Without a changer nothing is built here; EnsureState later reads the current mode_.
  if (vc_ != nullptr) {
    FreeChanger();
    EnsureState();
  }
  AllocWorkBuffer(sampleRate_);
}

void AudioVC::EnsureState() {
  if (vc_ != nullptr) {
    // The mutual call ends after one round: Reinit clears vc_ first, so the nested EnsureState
    // goes on to create.
    if (vcRate_ != sampleRate_) Reinit();
    return;
  }
  vc_ = audio::voiceChangerCreate(sampleRate_, semitonesOf(mode_));
  if (vc_ != nullptr) vcRate_ = sampleRate_;
}

void AudioVC::RunBlock(Frame& output) {
  auto* out = reinterpret_cast<int16_t*>(output.Data(0));
  if (vc_ != nullptr && audio::voiceChangerProcess(vc_, workBuffer_.data(), out, frameLength_) == 0) return;
  // Reached without a changer or after a failed step; it overwrites whatever that step left in
  // out.
  std::memcpy(out, workBuffer_.data(), static_cast<size_t>(frameLength_) * 2);
}

}  // namespace vmedia::avprocess
