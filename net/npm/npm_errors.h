// The pipe manager's result codes, from the one code list.
#pragma once

#include "foundation/result_codes.h"

namespace vnet::npm {

using vutil::kErrMissingPipeRecord;
using vutil::kErrNatTypeUnknown;
using vutil::kErrNoConnectionKind;
using vutil::kErrNoPipe;
using vutil::kErrP2PMissingObject;
using vutil::kErrPipeEndedUnreported;
using vutil::kErrPipeManagerStart;
using vutil::kErrPipeNothingToUse;
using vutil::kErrRelayVersionUnsupported;

// The manager's general failure (a kind bit that names no kind, a full pipe
// list, an activity that could not be registered): the code of a failed
// start, under a name that says what it means there.
inline constexpr int32_t kErrPipeOperation = vutil::kErrPipeManagerStart;

// The platform's refusals that end a pipe instead of a retry: device bound
// to another account, unbound, offline, offline during the request, and a
// code without text.
inline constexpr int32_t kPlatformBoundElsewhere = -20506;
inline constexpr int32_t kPlatformUnbound = -20507;
inline constexpr int32_t kPlatformOffline = -20571;
inline constexpr int32_t kPlatformWentOffline = -20573;
inline constexpr int32_t kPlatformRefusedNoText = -20680;

inline bool isPlatformRefusal(int32_t code) {
  return code == kPlatformBoundElsewhere || code == kPlatformUnbound || code == kPlatformOffline ||
         code == kPlatformWentOffline || code == kPlatformRefusedNoText;
}

}  // namespace vnet::npm
