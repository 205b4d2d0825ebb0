// The conversions of the media search results into their C records, apart
// from the exports so that a table of cases can check them directly.
#pragma once

#include <cstdint>
#include <vector>

#include "business/cloud/media.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// The one recording type of an event: with a source other than 0 the
// array's first element (0 when empty); with source 0, 0 for fewer than two
// elements, else 32 x (n - 2) plus the bit length of element n - 2,
// saturating at INT32_MAX.
int32_t eventVideoType(const std::vector<int32_t>& videoType, int32_t sourceType);

void fillPlaybackEvent(ZELSDKPlaybackEvent& out, const vbusiness::bizZELDevePlat::media::PlaybackEvent& in);

ZELSDKSearchYearResult* makeSearchYearResult(
    ResultStorage& storage, const std::vector<vbusiness::bizZELDevePlat::media::DeviceVideoInfo>& days,
    const std::vector<vbusiness::bizZELDevePlat::device::VideoDeviceFailInfo>& failed);

}  // namespace vsdk
