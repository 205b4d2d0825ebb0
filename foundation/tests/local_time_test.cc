#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/local_time.h"
#include "tests/support/scoped_tz.h"

namespace vutil {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// 2024-01-02 00:00:00 UTC.
constexpr int64_t kJan2 = 1704153600;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

using zeltest::ScopedTz;

TEST(LocalTime, TicksSplitIntoCalendarAndSubSecondParts) {
  ScopedTz utc("UTC");
  const struct {
    int64_t ticks;
    int year, month, day, hour, minute, second, ms, us, ns;
  } cases[] = {
      // 03:04:05 and 6 ms 7 us 300 ns.
      {(kJan2 + 3 * kHour + 4 * 60 + 5) * kTicksPerSecond + 60073, 2024, 1, 2, 3, 4, 5, 6, 7, 300},
      {kJan2 * kTicksPerSecond + 9999999, 2024, 1, 2, 0, 0, 0, 999, 999, 900},
      {0, 1970, 1, 1, 0, 0, 0, 0, 0, 0},
      // One tick before 1970: the sub-second part stays positive.
      {-1, 1969, 12, 31, 23, 59, 59, 999, 999, 900},
  };
  for (const auto& c : cases) {
    const LocalTime t = localTimeFromTicks(c.ticks);
    EXPECT_EQ(t.year, c.year) << c.ticks;
    EXPECT_EQ(t.month, c.month) << c.ticks;
    EXPECT_EQ(t.day, c.day) << c.ticks;
    EXPECT_EQ(t.hour, c.hour) << c.ticks;
    EXPECT_EQ(t.minute, c.minute) << c.ticks;
    EXPECT_EQ(t.second, c.second) << c.ticks;
    EXPECT_EQ(t.millisecond, c.ms) << c.ticks;
    EXPECT_EQ(t.microsecond, c.us) << c.ticks;
    EXPECT_EQ(t.nanosecond, c.ns) << c.ticks;
  }
}

TEST(LocalTime, GetLocalTimeReadsTheProcessClockInTheMachineZone) {
  ManualClock clock(kJan2 * 1000 + 250);  // 00:00:00.250 UTC
  ScopedClockOverride override(clock);
  LocalTime t;
  {
    ScopedTz utc("UTC");
    EXPECT_EQ(getLocalTime(&t), &t);
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.millisecond, 250);
  }
  {
    ScopedTz newYork("America/New_York");  // UTC-5 in January
    getLocalTime(&t);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 19);
  }
  EXPECT_EQ(getLocalTime(nullptr), nullptr);
}

TEST(LocalTime, EndOfDayIsTheLastSecondInTheGivenZoneWhateverTheMachineZone) {
  const struct {
    int64_t t;
    int tz;
    int64_t expected;
  } cases[] = {
      // 03:04:05 UTC is 11:04:05 in UTC+8: the day ends at 15:59:59 UTC.
      {kJan2 + 3 * kHour + 245, 8, kJan2 + 16 * kHour - 1},
      // 20:00 UTC is already 04:00 of the next day in UTC+8.
      {kJan2 + 20 * kHour, 8, kJan2 + kDay + 16 * kHour - 1},
      {kJan2 + 20 * kHour, 0, kJan2 + kDay - 1},
      // 02:00 UTC is still the day before in UTC-5.
      {kJan2 + 2 * kHour, -5, kJan2 + 5 * kHour - 1},
      // The last second itself belongs to its day.
      {kJan2 + kDay - 1, 0, kJan2 + kDay - 1},
      // The day whose last second is 1969-12-31 23:59:59 in the shifted
      // zone: a true -1 from the conversion is no failure.
      {-12 * kHour, 8, -1 - 8 * kHour},
      {-12 * kHour, 0, -1},
  };
  for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai"}) {
    ScopedTz machine(zone);
    for (const auto& c : cases) {
      EXPECT_EQ(endOfDay(c.t, c.tz), c.expected) << "t " << c.t << " tz " << c.tz << " machine " << zone;
    }
  }
}

TEST(LocalTime, TimesWithoutACalendarDateFail) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Years past the calendar's range, and shifts that would leave int64.
  const struct {
    int64_t t;
    int tz;
  } cases[] = {{kMax, 8}, {kMin, -8}, {kMax, 0}, {100000000000000000, 0}, {-100000000000000000, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(endOfDay(c.t, c.tz), -1) << c.t;
    EXPECT_FALSE(isSameDay(c.t, kJan2, c.tz)) << c.t;
    EXPECT_FALSE(isSameDay(kJan2, c.t, c.tz)) << c.t;
    EXPECT_FALSE(isSameDay(c.t, c.t, c.tz)) << c.t;
  }
}

TEST(LocalTime, SameDayFollowsTheShiftedCalendar) {
  const struct {
    int64_t t1;
    int64_t t2;
    int tz;
    bool same;
  } cases[] = {
      {kJan2 - 1, kJan2, 0, false},        // 23:59:59 and the next 00:00:00
      {kJan2, kJan2 + kDay - 1, 0, true},  // 00:00:00 and 23:59:59 of one day
      {kJan2 - 8 * kHour - 1, kJan2 - 8 * kHour, 8, false},
      {kJan2 - 8 * kHour, kJan2 + 16 * kHour - 1, 8, true},
      {kJan2 + 15 * kHour, kJan2 + 17 * kHour, 0, true},
      {kJan2 + 15 * kHour, kJan2 + 17 * kHour, 8, false},  // 23:00 and 01:00 in UTC+8
      {kJan2, kJan2 + 366 * kDay, 0, false},               // same day of another year
      {kJan2, kJan2 + 31 * kDay, 0, false},                // same day of another month
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSameDay(c.t1, c.t2, c.tz), c.same) << c.t1 << " " << c.t2 << " tz " << c.tz;
    EXPECT_EQ(isSameDay(c.t2, c.t1, c.tz), c.same) << c.t2 << " " << c.t1 << " tz " << c.tz;
  }
}

}  // namespace
}  // namespace vutil
