// Hides a short text in the least significant bits of a PCM block (the
// encode stage writes "MUTE" into muted audio this way). Plain function; the
// caller owns the block.
#pragma once

#include <cstdint>

namespace vmedia::audio {

// Bit i of the text (its NUL included, each character least significant bit
// first) becomes the lowest bit of samples[i]; later samples are unchanged.
// 0, or -1 (block unchanged) for a null pointer or a block shorter than
// 8 * (strlen(text) + 1) samples.
int embedTextInPcmLsb(int16_t* samples, int count, const char* text);

}  // namespace vmedia::audio
