// The P2P layer's result codes (from the one code list) and its step codes.
//
// A step operation answers an optional code: empty or 0 the step is done,
// kStepRestart back to the service's first state, kStepAgain not finished
// (call again), anything else an error. A service's own step answers
// kStepExit when it has ended. The step codes are positive and never leave
// this layer.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/result_codes.h"

namespace vnet::p2p {

using StepCode = std::optional<int32_t>;

inline constexpr int32_t kStepExit = 600201;
inline constexpr int32_t kStepRestart = 600202;
inline constexpr int32_t kStepAgain = 600203;

using vutil::kErrP2PConnectTimeout;
using vutil::kErrP2PHttpStatus;
using vutil::kErrP2PMissingObject;
using vutil::kErrP2PNoResponse;
using vutil::kErrP2PServerInfoIncomplete;
using vutil::kErrP2PUnknownServiceKind;
using vutil::kErrUPnPEmptyName;
using vutil::kErrUPnPNotReady;

// The code a step answered, 0 for an empty one.
inline int32_t stepValue(const StepCode& code) { return code.value_or(0); }

}  // namespace vnet::p2p
