/*
 * Checks its arguments first, then writes the text's bits in one pass.
 */
#include "media/audio/pcm_text_marking.h"

#include <cstring>

namespace vmedia::audio {

int embedTextInPcmLsb(int16_t* samples, int count, const char* text) {
  if (samples == nullptr || text == nullptr || count < 0) return -1;
  const size_t bytes = std::strlen(text) + 1;
  // Rounds down: 39 samples hold 4 bytes, but "MUTE" and its NUL need 40.
  if (bytes > static_cast<size_t>(count) / 8) return -1;
  const size_t bits = bytes * 8;
  for (size_t i = 0; i < bits; ++i) {
    const int bit = (static_cast<unsigned char>(text[i / 8]) >> (i % 8)) & 1;
    samples[i] = static_cast<int16_t>((samples[i] & ~1) | bit);
  }
  return 0;
}

}  // namespace vmedia::audio
