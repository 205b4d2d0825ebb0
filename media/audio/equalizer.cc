/*
 * Runs second-order recursive filters over 16-bit samples in integer arithmetic, one section after
 * another on the same buffer. equalizerCreate allocates a handle with two fixed sections,
 * equalizerProcess hands them to filterSections, and that calls filterSection for each active one.
 * The filter history stays in the sections between calls, so consecutive blocks of a stream must
 * go through the same handle in order.
 */
#include "media/audio/equalizer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace vmedia::audio {
namespace {

bool isActive(const BiquadSection& s) {
  return std::any_of(std::begin(s.c), std::end(s.c), [](int32_t v) { return v != 0; });
}

}  // namespace

int filterSection(const int16_t* source, int16_t* destination, const int32_t* c, int32_t* state, int count,
                  int shiftMode) {
  if (source == nullptr || destination == nullptr || c == nullptr || state == nullptr || count < 0) return -1;
  if (c[6] == 0) return -1;
  int64_t r = 0;
  int d = 0;
  if (shiftMode == 0) {
    r = 64;
    d = 7;
  } else if (shiftMode == 1) {
    r = 8192;
    d = 14;
  }
  int64_t x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
  for (int i = 0; i < count; ++i) {
    // Worked with the high-pass of equalizerCreate, shift mode 0 and a zero state: an input of
    // 1000 gives x = (170000 + 64) >> 7 = 1328 and y = 1328. A second 1000 gives y = (56 * 1328 +
    // 64) >> 7 = 581, because the two x terms cancel.
    const int64_t x = (c[6] * static_cast<int64_t>(source[i]) + r) >> d;
    const int64_t y = (c[3] * x + c[4] * x1 + c[5] * x2 - c[1] * y1 - c[2] * y2 + r) >> d;
    // The state is 32-bit: keep what a 32-bit store keeps.
    x2 = x1;
    x1 = static_cast<int32_t>(x);
    y2 = y1;
    y1 = static_cast<int32_t>(y);
    // Only the output is clamped; y1 keeps the unclamped value, so clipping does not enter the
    // feedback of later samples.
    destination[i] = static_cast<int16_t>(std::clamp<int64_t>(y, -32768, 32767));
  }
  state[0] = static_cast<int32_t>(x1);
  state[1] = static_cast<int32_t>(x2);
  state[2] = static_cast<int32_t>(y1);
  state[3] = static_cast<int32_t>(y2);
  return 0;
}

int filterSections(const int16_t* source, int16_t* destination, int count, int sectionCount, BiquadSection* sections,
                   int shiftMode) {
  if (source == nullptr || destination == nullptr || count <= 0) return -1;
  if (sectionCount > 0 && sections == nullptr) return -1;
  if (source != destination) std::memmove(destination, source, sizeof(int16_t) * count);
  for (int s = 0; s < sectionCount; ++s) {
    if (!isActive(sections[s])) continue;
    // The result is dropped: a section with c6 equal to 0 but another coefficient set is refused
    // there and leaves the samples as they were.
    filterSection(destination, destination, sections[s].c, sections[s].state, count, shiftMode);
  }
  return 0;
}

EqualizerHandle* equalizerCreate() {
  auto* handle = new (std::nothrow) EqualizerHandle;
  if (handle == nullptr) return nullptr;
  handle->sections = new (std::nothrow) BiquadSection[2];
  if (handle->sections == nullptr) {
    delete handle;
    return nullptr;
  }
  // High-pass y = x - x1 + (56/128) y1 and low-pass y = x + x1 - (56/128) y1,
  // each after an input gain of 170/128; the same at every rate.
  const int32_t highPass[7] = {128, -56, 0, 128, -128, 0, 170};
  const int32_t lowPass[7] = {128, 56, 0, 128, 128, 0, 170};
  std::copy(std::begin(highPass), std::end(highPass), handle->sections[0].c);
  std::copy(std::begin(lowPass), std::end(lowPass), handle->sections[1].c);
  return handle;
}

int equalizerSetParams(int rate, int mode, EqualizerHandle* handle) {
  if (handle == nullptr) return -1;
  handle->sampleRate = rate;
  handle->mode = mode;
  return 0;
}

int equalizerGetRate(const EqualizerHandle* handle) { return handle == nullptr ? -1 : handle->sampleRate; }

int equalizerProcess(const int16_t* source, int16_t* destination, int count, EqualizerHandle* handle) {
  if (handle == nullptr || handle->sections == nullptr) return -1;
  // Shift mode 0 matches the coefficients set in equalizerCreate, where 128 stands for 1.0.
  return filterSections(source, destination, count, 2, handle->sections, 0);
}

int equalizerFree(EqualizerHandle* handle) {
  if (handle == nullptr) return 0;
  delete[] handle->sections;
  delete handle;
  return 0;
}

}  // namespace vmedia::audio
