/*
 * Feeds 30 ms blocks to a voice-activity detector while the audio passes through. EnsureState
 * creates the detector on first need, and created_ tells the other methods whether vad_ can be run
 * or has to be freed.
 */
#include "media/audio/audio_vad.h"

#include <cstring>

namespace vmedia::avprocess {

namespace {
// Samples in 30 ms: 16000 / 1000 * 30 = 480.
int32_t vadBlock(int32_t rate) { return rate / 1000 * 30; }
}  // namespace

AudioVAD::AudioVAD() {
  frameLength_ = vadBlock(sampleRate_);
  AllocWorkBuffer(sampleRate_);
}

AudioVAD::~AudioVAD() {
  if (created_) audio::vadFree(&vad_);
}

bool AudioVAD::NeedResample(int32_t inputRate, int32_t* chosen) {
  if (inputRate == 8000 || inputRate == 16000 || inputRate == 32000 || inputRate == 48000) return false;
  // 44100 picks 32000 and 11025 picks 8000. A rate that needs no resampling returns earlier and
  // leaves chosen unwritten.
  if (inputRate > 48000) {
    *chosen = 48000;
  } else if (inputRate > 32000) {
    *chosen = 32000;
  } else if (inputRate > 16000) {
    *chosen = 16000;
  } else {
    // Below 8000 no detector rate fits; the input is raised to 8000.
    *chosen = 8000;
  }
  return true;
}

void AudioVAD::AllocWorkBuffer(int32_t rate) {
  frameLength_ = vadBlock(rate);
  AudioProcessor::AllocWorkBuffer(rate);
}

void AudioVAD::Reinit() {
  // A detector that was never created is left to EnsureState.
  if (created_) {
    audio::vadFree(&vad_);
    vad_ = audio::VadHandle{};
    created_ = audio::vadCreate(&vad_) == 0;
  }
  AllocWorkBuffer(sampleRate_);
}

void AudioVAD::EnsureState() {
  if (created_) return;
  vad_ = audio::VadHandle{};
  created_ = audio::vadCreate(&vad_) == 0;
}

void AudioVAD::RunBlock(Frame& output) {
  std::memcpy(output.Data(0), workBuffer_.data(), static_cast<size_t>(frameLength_) * 2);
  if (created_) audio::vadProcess(workBuffer_.data(), frameLength_, sampleRate_, &vad_);
}

}  // namespace vmedia::avprocess
