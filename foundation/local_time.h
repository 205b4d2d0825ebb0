// Local time to the microsecond, and calendar-day arithmetic in a fixed zone.
//
// Stateless; any thread may call these. Local time follows the process's TZ
// as the C library last read it (tzset).
#pragma once

#include <cstdint>

namespace vutil {

struct LocalTime {
  int16_t year = 0;
  int8_t month = 0;  // 1 to 12
  int8_t day = 0;    // 1 to 31
  int8_t hour = 0;
  int8_t minute = 0;
  int8_t second = 0;  // 0 to 60
  int16_t millisecond = 0;
  int16_t microsecond = 0;  // within the millisecond
  int16_t nanosecond = 0;   // within the microsecond, in steps of 100
};

// Fills *out with the current local time (the process clock, the machine's
// time zone) and returns out; a null out is left alone and returned.
LocalTime* getLocalTime(LocalTime* out);

// The same split for a given wall-clock time in 100-ns ticks since 1970
// (negative before 1970); all fields 0 when it has no calendar date.
LocalTime localTimeFromTicks(int64_t ticks100ns);

// The last second (23:59:59) of the calendar day that holds t in the zone
// UTC + tzHours, as seconds since 1970 UTC; -1 when t has no calendar date.
// Independent of the machine's own zone.
int64_t endOfDay(int64_t t, int tzHours);

// Whether t1 and t2 fall on the same calendar day in the zone UTC + tzHours;
// false when either has no calendar date.
bool isSameDay(int64_t t1, int64_t t2, int tzHours);

}  // namespace vutil
