// The device-platform vocabulary, group 2: alarm-input types and the kinds
// of detection events with their names and platform numbers.
//
// Every value is an immutable text whose bytes are exactly the platform's
// (case, dots, underscores, slashes and blanks included); each set lists its
// values in the platform's order as kAll. Sets that hold the same texts are
// kept apart on purpose: they name different settings. Tables are built
// before main and never change, so any thread may read them without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vbusiness::bizZELDevePlat::vocabulary {

// "normally_closed" 1, "normally_open" 0.
extern const std::map<std::string, int32_t, std::less<>> kAlarmInputTypeTable;

// Event kind 0 to 22 -> its name ("people_detection" for 0) and -> the
// platform's event number, which is neither contiguous nor in the kinds'
// order (0 is 18, 7 is 31).
extern const std::map<int32_t, std::string> kEventKindNameTable;
extern const std::map<int32_t, int32_t> kEventKindNumberTable;

}  // namespace vbusiness::bizZELDevePlat::vocabulary
