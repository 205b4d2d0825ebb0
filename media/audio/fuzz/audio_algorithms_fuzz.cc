// Feeds arbitrary bytes, as int16 PCM of odd lengths and extreme values,
// through every public entry point of the audio algorithm library. The first
// bytes choose rates, shifts and lengths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/audio/equalizer.h"
#include "media/audio/fixed_point_fft.h"
#include "media/audio/howling_suppressor.h"
#include "media/audio/pcm_text_marking.h"
#include "media/audio/resampler.h"
#include "media/audio/spectral_features.h"
#include "media/audio/voice_activity_detector.h"
#include "media/audio/voice_changer.h"

using namespace vmedia::audio;

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  std::vector<int16_t> Samples(size_t count) {
    std::vector<int16_t> v(count);
    for (size_t i = 0; i < count; ++i) {
      v[i] = static_cast<int16_t>(Byte() | (Byte() << 8));
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t mode = in.Byte();
  const uint8_t a = in.Byte(), b = in.Byte();
  const int count = static_cast<int>((size - std::min<size_t>(size, 3)) / 2);
  std::vector<int16_t> pcm = in.Samples(count);
  pcm.reserve(pcm.size() + 2048);
  const int rates[] = {8000, 16000, 11025, 22050, 44100, 48000, 1, 96000};
  const int rate = rates[a & 7], rate2 = rates[b & 7];

  switch (mode % 8) {
    case 0: {  // FFT family: every order, odd lengths through the normalised form
      const int order = 1 + a % kMaxFftOrder;
      std::vector<int16_t> block(1 << order), spectrum((1 << order) + 2), back(1 << order);
      std::memcpy(block.data(), pcm.data(), sizeof(int16_t) * std::min<size_t>(pcm.size(), block.size()));
      realFft(order, block.data(), spectrum.data());
      std::memcpy(spectrum.data(), pcm.data(), sizeof(int16_t) * std::min<size_t>(pcm.size(), spectrum.size()));
      realIfft(order, spectrum.data(), back.data());
      const int length = std::min(count, 1 << kMaxFftOrder);
      std::vector<int16_t> normSpectrum((1 << kMaxFftOrder) + 2);
      realFftNormalized(length, pcm.data(), normSpectrum.data());
      vectorShiftLeft(pcm.data(), pcm.data(), b % 20, count);
      complexFftMaxAbs(pcm.data(), count);
      break;
    }
    case 1: {  // text marking and the resamplers
      std::vector<char> text(pcm.size() / 4 + 1, 0);
      for (size_t i = 0; i + 1 < text.size(); ++i) text[i] = static_cast<char>(1 + (pcm[i] & 0x7f) % 127);
      embedTextInPcmLsb(pcm.data(), count, text.data());
      // Rate 1 up to 96000 multiplies a sample 96,000 times: the input is cut
      // so one run writes at most 2^20 samples and stays within the time-out.
      const int resampled = static_cast<int>(std::min<int64_t>(count, (int64_t{1} << 20) * rate / rate2));
      const int64_t outCount = static_cast<int64_t>(resampled) * rate2 / rate;
      std::vector<int16_t> out(static_cast<size_t>(outCount) + 1);
      resampleLinear(out.data(), pcm.data(), resampled, rate, rate2);
      StreamResampler st;
      streamResamplerInit(rate, rate2, &st);
      const int block = 1 + a % 200;
      std::vector<int16_t> sout(static_cast<size_t>(static_cast<int64_t>(block) * rate2 / rate) + 1);
      for (int i = 0; i + block <= resampled; i += block) {
        streamResamplerProcess(sout.data(), pcm.data() + i, block, &st);
      }
      break;
    }
    case 2: {  // spectral analysis on any length
      SpectralState state;
      spectralStateInit(&state, a);
      double result[kSpectralResults];
      computeSpectralFeatures(&state, pcm.data(), count, result);
      break;
    }
    case 3: {  // equaliser, sections and notch design
      EqualizerHandle* eq = equalizerCreate();
      std::vector<int16_t> out(pcm.size());
      equalizerProcess(pcm.data(), out.data(), count, eq);
      equalizerFree(eq);
      BiquadSection s;
      designNotch((a << 8 | b) * 0.25, (b + 1) * 0.05, &s);
      filterSections(pcm.data(), out.data(), count, 1, &s, b % 3);
      break;
    }
    case 4: {  // voice-activity detector with any length and rate
      VadHandle vad;
      if (vadCreate(&vad) == 0) {
        vadProcess(pcm.data(), count, rate, &vad);
        vadFree(&vad);
      }
      break;
    }
    case 5:
    case 6: {  // voice changer with any shift and odd call lengths
      const float semitones = static_cast<float>(static_cast<int8_t>(a)) / 8.0f;
      VoiceChanger* vc = voiceChangerCreate(mode % 8 == 5 ? 8000 : 16000, semitones);
      if (vc != nullptr) {
        std::vector<int16_t> out(pcm.size());
        const int step = 1 + b % 300;
        for (int i = 0; i < count; i += step)
          voiceChangerProcess(vc, pcm.data() + i, out.data() + i, std::min(step, count - i));
        voiceChangerFree(vc);
      }
      break;
    }
    case 7: {  // howling suppressor with any parameters
      HowlingSuppressor* hs = howlingSuppressorCreate(768, a & 1 ? 16000 : (a & 2 ? 8000 : 32000));
      if (hs != nullptr) {
        howlingSuppressorSetParams(static_cast<int8_t>(b) / 4, static_cast<int8_t>(a) / 4, b % 5, hs);
        std::vector<int16_t> block(768), out(768);
        for (int i = 0; i < count; i += 768) {
          std::fill(block.begin(), block.end(), 0);
          std::memcpy(block.data(), pcm.data() + i, sizeof(int16_t) * std::min(768, count - i));
          howlingSuppressorProcess(block.data(), out.data(), hs);
        }
        howlingSuppressorFree(hs);
      }
      break;
    }
  }
  return 0;
}
