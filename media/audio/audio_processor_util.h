// Helpers the audio processors share (internal to media/audio).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vmedia::avprocess {

// Samples in 10 ms at rate.
inline int32_t tenMsSamples(int32_t rate) { return rate / 1000 * 10; }

// The rates of the WebRTC modules: 8000 and 16000 run as they are; other
// rates run at 8000 up to 16000 and at 16000 above.
inline bool needResampleNarrowband(int32_t rate, int32_t* chosen) {
  if (rate == 8000 || rate == 16000) return false;
  *chosen = rate > 16000 ? 16000 : 8000;
  return true;
}

// Float on the int16 scale to int16: toward zero, saturated.
inline int16_t floatToS16(float v) {
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(v);
}

inline int16_t saturateS16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace vmedia::avprocess
