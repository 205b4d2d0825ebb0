// The time budget of one discovery pass, in the seconds-and-microseconds
// form the probes count down.
#pragma once

#include <cstdint>

namespace vbusiness::discover {

struct ProbeTimeout {
  int32_t seconds = 5;
  int32_t microseconds = 0;
};

// Devices one probe keeps at most, whatever the network sends.
inline constexpr int kMaxProbeDevices = 304;

}  // namespace vbusiness::discover
