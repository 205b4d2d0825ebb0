// NotificationInfo: a device notification's content, as the business reads
// it from a received notification and as it hands one to the codec to send.
// Sending uses only the event type, the finish reason and the sequence.
#pragma once

#include <cstdint>
#include <vector>

namespace vmedia::transport {

// The values one notification gives for one channel; which of them are
// set depends on the event type, the rest stay zero.
struct ChannelEventInfo {
  int32_t channel = 0;
  int32_t status = 0;      // ChannelStreamStatus: normal 0, no_data 1, lack_bandwidth 2, offline 3, other 4
  int32_t resolution = 0;  // resolution code
  bool audioEnabled = false;
  bool enabled = false;
  int64_t inCount = 0;
  int64_t outCount = 0;
  int64_t timestamp = 0;
  int32_t motorStatus = 0;  // moving 0, idle 1, other 2
  int32_t direction = 0;    // up 0, down 1, left 2, right 3, other 4
};

struct DetectionRegionInfo {
  int32_t type = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t timestamp = 0;
};

struct NotificationInfo {
  int32_t eventType = 11;  // StreamEventType; 11 undefined
  int32_t streamActive = 1;
  int32_t errorCode = 0;
  int32_t finishReason = 15;  // StreamFinishReason; 15 undefined
  int64_t sequence = -1;
  std::vector<ChannelEventInfo> channels;
  int32_t detectionChannel = 0;
  std::vector<DetectionRegionInfo> regions;
};

}  // namespace vmedia::transport
