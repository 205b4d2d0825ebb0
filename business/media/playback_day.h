// Playback days. Devices store their recordings by calendar day in the
// platform's zone (UTC+8), whatever zone the viewer's machine is in, so a
// seek may move freely inside the day a playback started on and stops at
// that day's last second otherwise.
//
// Times are milliseconds since 1970-01-01 UTC. Thread safety: pure.
#pragma once

#include <cstdint>

namespace vbusiness::media {

constexpr int kPlaybackZoneHours = 8;

// Whether t lies on the calendar day (UTC+8) of the playback start.
bool onPlaybackDay(int64_t startMs, int64_t t);
// 23:59:59 (UTC+8) of the playback start's day, in milliseconds; -1 when
// the start has no calendar date.
int64_t endOfPlaybackDay(int64_t startMs);

}  // namespace vbusiness::media
