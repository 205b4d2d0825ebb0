// The finish reason a player callback reports for a play or a talk that
// ended with an error: a small index instead of the raw result code, so a
// caller can show one message per kind of failure whatever layer (this
// library, the device transport or the cloud platform) produced the code.
//
// Thread safety: a pure function.
#pragma once

#include <cstdint>

namespace vbusiness::media {

// The index, 0 to 79, for a result code. deviceFlag is what the device
// information provider says of the media's device (always false for the
// SDK player, which has no provider): it turns the default and three
// ambiguous rows into 14.
int32_t sdkErrorToPlayerReason(int32_t code, bool deviceFlag);

}  // namespace vbusiness::media
