#include "business/media/playback_day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace vbusiness::media {
namespace {

// Sets TZ for its scope, so the rule is checked on machines of both zones.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2024-03-05 00:00:00 UTC+8 is 2024-03-04 16:00:00 UTC = 1709568000.
constexpr int64_t kDayStartMs = 1709568000000;
constexpr int64_t kDayEndMs = kDayStartMs + 86399000;  // 23:59:59 UTC+8

TEST(PlaybackDayTest, TheDayIsUtcPlusEightOnEveryMachine) {
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    ScopedZone scoped(zone);
    struct Case {
      int64_t start;
      int64_t t;
      bool same;
    };
    const Case cases[] = {
        {kDayStartMs + 3600000, kDayStartMs, true},
        {kDayStartMs + 3600000, kDayEndMs + 999, true},     // the last millisecond of the day
        {kDayStartMs + 3600000, kDayEndMs + 1000, false},   // the next day's first second
        {kDayStartMs + 3600000, kDayStartMs - 1, false},    // the day before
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
