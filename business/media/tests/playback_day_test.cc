#include "business/media/playback_day.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_tz.h"

namespace vbusiness::media {
namespace {

// 2024-03-05 00:00:00 UTC+8 is 2024-03-04 16:00:00 UTC = 1709568000.
constexpr int64_t kDayStartMs = 1709568000000;
constexpr int64_t kDayEndMs = kDayStartMs + 86399000;  // 23:59:59 UTC+8

TEST(PlaybackDayTest, TheDayIsUtcPlusEightOnEveryMachine) {
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    zeltest::ScopedTz scoped(zone);
    struct Case {
      int64_t start;
      int64_t t;
      bool same;
    };
    const Case cases[] = {
        {kDayStartMs + 3600000, kDayStartMs, true},
        {kDayStartMs + 3600000, kDayEndMs + 999, true},    // the last millisecond of the day
        {kDayStartMs + 3600000, kDayEndMs + 1000, false},  // the next day's first second
        {kDayStartMs + 3600000, kDayStartMs - 1, false},   // the day before
        {kDayStartMs, kDayStartMs + 12 * 3600000, true},
    };
    for (const Case& c : cases) EXPECT_EQ(onPlaybackDay(c.start, c.t), c.same) << zone << " " << c.t;
    for (int64_t start : {kDayStartMs, kDayStartMs + 3600000, kDayEndMs + 999}) {
      EXPECT_EQ(endOfPlaybackDay(start), kDayEndMs) << zone << " " << start;
    }
  }
}

}  // namespace
}  // namespace vbusiness::media
