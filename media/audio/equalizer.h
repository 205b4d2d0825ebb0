// Fixed-point filter sections and the voice-band equaliser built from two of
// them (a high-pass and a low-pass, each with a little gain). The section
// routine also runs the howling suppressor's notch filters.
//
// An equaliser handle serves one stream on one thread at a time; the
// creator owns it and frees it with equalizerFree. Buffers are the caller's.
#pragma once

#include <cstdint>

namespace vmedia::audio {

// Seven coefficients c0..c6 then the state. c0 only takes part in the test
// whether the section is active (any coefficient non-zero); c6 is the input
// gain.
struct BiquadSection {
  int32_t c[7] = {};
  // x1, x2 (last two inputs after gain), y1, y2 (last two outputs, kept
  // unsaturated).
  int32_t state[4] = {};
};

struct EqualizerHandle {
  BiquadSection* sections = nullptr;  // two, owned
  int32_t mode = 0;
  int32_t sampleRate = 0;
};

// Shift mode 0: Q7 (round 64, shift 7); 1: Q14 (round 8192, shift 14); any
// other: no shift. Source and destination may be the same buffer.
// -1 when c6 is 0 or an argument is missing, else 0.
int filterSection(const int16_t* source, int16_t* destination, const int32_t* coefficients, int32_t* state, int count,
                  int shiftMode);
// Copies source to destination, then runs every active section over it in
// place. -1 for a null pointer or count <= 0, else 0.
int filterSections(const int16_t* source, int16_t* destination, int count, int sectionCount, BiquadSection* sections,
                   int shiftMode);

EqualizerHandle* equalizerCreate();
int equalizerSetParams(int rate, int mode, EqualizerHandle* handle);
int equalizerGetRate(const EqualizerHandle* handle);
// Filters count samples through both sections (Q7). 0, or -1 for a null
// argument or count <= 0.
int equalizerProcess(const int16_t* source, int16_t* destination, int count, EqualizerHandle* handle);
int equalizerFree(EqualizerHandle* handle);

}  // namespace vmedia::audio
