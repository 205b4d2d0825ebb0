// NotificationInfo: a device notification's content, as the business reads
// it from a received notification and as it hands one to the codec to send.
// Sending uses only the event type, the finish reason and the sequence.
#pragma once

#include <cstdint>

namespace vmedia::transport {

struct NotificationInfo {
  int32_t eventType = 11;     // StreamEventType; 11 undefined
  int32_t streamActive = 1;
  int32_t errorCode = 0;
  int32_t finishReason = 15;  // StreamFinishReason; 15 undefined
  int64_t sequence = -1;
};

}  // namespace vmedia::transport
