#include "media/audio/audio_eq.h"

#include "foundation/log.h"

namespace vmedia::avprocess {

namespace {
int32_t eqBlock(int32_t rate) { return rate == 8000 ? 80 : 160; }
}  // namespace

AudioEQ::AudioEQ() {
  frameLength_ = eqBlock(sampleRate_);
  AllocWorkBuffer(sampleRate_);
}

AudioEQ::~AudioEQ() { audio::equalizerFree(eq_); }

void AudioEQ::AllocWorkBuffer(int32_t rate) {
  frameLength_ = eqBlock(rate);
  AudioProcessor::AllocWorkBuffer(rate);
}

void AudioEQ::Reinit() {
  audio::equalizerFree(eq_);
  eq_ = nullptr;
  EnsureState();
  AllocWorkBuffer(sampleRate_);
}

void AudioEQ::EnsureState() {
  if (eq_ != nullptr) {
    if (audio::equalizerGetRate(eq_) != sampleRate_) Reinit();
    return;
  }
  vutil::logPrint(vutil::kLogDebug, "AudioEQ", "[%p], EQ init!", static_cast<void*>(this));
  eq_ = audio::equalizerCreate();
  if (eq_ != nullptr) audio::equalizerSetParams(sampleRate_, 1, eq_);
}

void AudioEQ::RunBlock(Frame& output) {
  audio::equalizerProcess(workBuffer_.data(), reinterpret_cast<int16_t*>(output.Data(0)), frameLength_, eq_);
}

}  // namespace vmedia::avprocess
