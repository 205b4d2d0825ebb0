// makeStreamDataHandler: the framing a business needs for its device's
// stream version code (1 plain HTTP, 3 multipart, 4 MULTITRANS), set up the
// way the business runs it: the plain stream answers kHttpSessionId,
// multipart acknowledges parts and MULTITRANS takes frames without waiting
// for the next one only for preview sessions. Other codes get no handler.
#pragma once

#include <memory>

#include "media/transport/net_device_data_handler.h"

namespace vmedia::transport {

// The boundary of the parts this side writes on a multipart stream.
inline constexpr const char* kClientStreamBoundary = "--client-stream-boundary--";

std::unique_ptr<NetDeviceDataHandler> makeStreamDataHandler(const DataHandlerSpec& framing,
                                                            NetDeviceDataHandler::StatusListener* listener);

}  // namespace vmedia::transport
