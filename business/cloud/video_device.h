// One channel of one device as media and alarm operations name it in their
// lists, and one channel for which such an operation failed.
//
// Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

struct VideoDeviceID {
  std::string qrCode;
  std::string mac;
  int32_t channelId = -1;

  friend bool operator==(const VideoDeviceID&, const VideoDeviceID&) = default;
};

// Lets a VideoDeviceID key an unordered container (per-channel state of the
// exported interface).
struct CustomHashFunc {
  size_t operator()(const VideoDeviceID& id) const;
};

struct VideoDeviceFailInfo {
  std::string qrCode;
  std::string mac;
  int32_t channelId = -1;
  int32_t errorCode = 0;  // the platform's code for this channel
};

// A channel object of a request list: "qrCode" and "mac" only when not
// empty, "channelId" always.
Json videoDeviceJson(const VideoDeviceID& id);

void readVideoDeviceFailInfo(const Json& value, VideoDeviceFailInfo& info);

}  // namespace vbusiness::bizZELDevePlat::device
