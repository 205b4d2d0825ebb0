#include "foundation/local_time.h"

#include <time.h>

#include <cerrno>

#include "foundation/clock.h"

namespace vutil {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;

bool utcDate(int64_t seconds, tm* out) {
  const time_t t = static_cast<time_t>(seconds);
  return gmtime_r(&t, out) != nullptr;
}

// The calendar date of t in the zone UTC + tzHours, read as a UTC date. False
// when t + shift leaves int64 or its year leaves the calendar's range.
bool shiftedDate(int64_t t, int tzHours, int64_t* shift, tm* out) {
  *shift = static_cast<int64_t>(tzHours) * 3600;
  int64_t shifted = 0;
  if (__builtin_add_overflow(t, *shift, &shifted)) return false;
  return utcDate(shifted, out);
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
  if (out == nullptr) return nullptr;
  *out = localTimeFromTicks(clock().SystemTicks100ns());
  return out;
}

int64_t endOfDay(int64_t t, int tzHours) {
  int64_t shift = 0;
  tm cal{};
  if (!shiftedDate(t, tzHours, &shift, &cal)) return -1;
  cal.tm_hour = 23;
  cal.tm_min = 59;
  cal.tm_sec = 59;
  // The date is a date in the zone UTC + tz: read it back as UTC and undo
  // the shift, so the machine's own zone plays no part. timegm's -1 is also
  // the true answer for 1969-12-31 23:59:59, so only errno tells a failure.
  errno = 0;
  const time_t lastSecond = timegm(&cal);
  if (lastSecond == static_cast<time_t>(-1) && errno != 0) return -1;
  return static_cast<int64_t>(lastSecond) - shift;
}

bool isSameDay(int64_t t1, int64_t t2, int tzHours) {
  int64_t shift = 0;
  tm a{};
  tm b{};
  if (!shiftedDate(t1, tzHours, &shift, &a) || !shiftedDate(t2, tzHours, &shift, &b)) return false;
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace vutil
