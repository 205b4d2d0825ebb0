// The machine's clocks, read raw. Everything else reads time through
// vutil::Clock (foundation/clock.h), which tests replace with a manual clock.
#pragma once

#include <cstdint>

namespace vutil::platform {

// Monotonic milliseconds since an arbitrary origin (CLOCK_MONOTONIC).
int64_t monotonicMs();

// Wall-clock time as 100-nanosecond ticks since 1970-01-01 00:00 UTC
// (CLOCK_REALTIME), the unit the local-time helpers split.
int64_t realtimeTicks100ns();

}  // namespace vutil::platform
