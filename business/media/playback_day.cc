#include "business/media/playback_day.h"

#include "foundation/local_time.h"

namespace vbusiness::media {

bool onPlaybackDay(int64_t startMs, int64_t t) {
  return vutil::isSameDay(startMs / 1000, t / 1000, kPlaybackZoneHours);
}

int64_t endOfPlaybackDay(int64_t startMs) {
  const int64_t end = vutil::endOfDay(startMs / 1000, kPlaybackZoneHours);
  return end < 0 ? -1 : end * 1000;
}

}  // namespace vbusiness::media
