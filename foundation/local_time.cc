#include "foundation/local_time.h"

#include <time.h>

#include "foundation/clock.h"

namespace vutil {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;

bool utcDate(int64_t seconds, tm* out) {
  const time_t t = static_cast<time_t>(seconds);
  return gmtime_r(&t, out) != nullptr;
}

}  // namespace

LocalTime localTimeFromTicks(int64_t ticks100ns) {
  int64_t seconds = ticks100ns / kTicksPerSecond;
  int64_t rest = ticks100ns % kTicksPerSecond;
  if (rest < 0) {  // before 1970: keep the sub-second part positive
    rest += kTicksPerSecond;
    --seconds;
  }
  LocalTime out;
  const time_t t = static_cast<time_t>(seconds);
  tm cal{};
  if (localtime_r(&t, &cal) == nullptr) return out;
  out.year = static_cast<int16_t>(cal.tm_year + 1900);
  out.month = static_cast<int8_t>(cal.tm_mon + 1);
  out.day = static_cast<int8_t>(cal.tm_mday);
  out.hour = static_cast<int8_t>(cal.tm_hour);
  out.minute = static_cast<int8_t>(cal.tm_min);
  out.second = static_cast<int8_t>(cal.tm_sec);
  const int64_t nanos = rest * 100;
  out.millisecond = static_cast<int16_t>(nanos / 1000000);
  out.microsecond = static_cast<int16_t>((nanos / 1000) % 1000);
  out.nanosecond = static_cast<int16_t>(nanos % 1000);
  return out;
}

LocalTime* getLocalTime(LocalTime* out) {
  *out = localTimeFromTicks(clock().SystemTicks100ns());
  return out;
}

int64_t endOfDay(int64_t t, int tzHours) {
  const int64_t shift = static_cast<int64_t>(tzHours) * 3600;
  tm cal{};
  if (!utcDate(t + shift, &cal)) return -1;
  cal.tm_hour = 23;
  cal.tm_min = 59;
  cal.tm_sec = 59;
  // The date is a date in the zone UTC + tz: read it back as UTC and undo
  // the shift, so the machine's own zone plays no part.
  const time_t lastSecond = timegm(&cal);
  if (lastSecond == static_cast<time_t>(-1)) return -1;
  return static_cast<int64_t>(lastSecond) - shift;
}

bool isSameDay(int64_t t1, int64_t t2, int tzHours) {
  const int64_t shift = static_cast<int64_t>(tzHours) * 3600;
  tm a{};
  tm b{};
  if (!utcDate(t1 + shift, &a) || !utcDate(t2 + shift, &b)) return false;
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace vutil
