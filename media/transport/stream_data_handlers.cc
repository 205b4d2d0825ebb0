#include "media/transport/stream_data_handlers.h"

#include "media/transport/http_handler.h"
#include "media/transport/multipart_handler.h"
#include "media/transport/multitrans_handler.h"
#include "media/transport/session_param.h"

namespace vmedia::transport {

std::unique_ptr<NetDeviceDataHandler> makeStreamDataHandler(const DataHandlerSpec& framing,
                                                            NetDeviceDataHandler::StatusListener* listener) {
  const bool preview = framing.playType == kSessionPreview;
  switch (framing.versionCode) {
    case 1: {
      auto handler = std::make_unique<HttpHandler>(listener);
      handler->setSessionId(NetDeviceDataHandler::kHttpSessionId);
      handler->setWaitForEnoughData(framing.secondConnection);
      return handler;
    }
    case 3:
      // framing.boundary is the one this side writes; the device's own comes
      // later through SetBoundary.
      return std::make_unique<MultipartHandler>(framing.boundary.empty() ? kClientStreamBoundary : framing.boundary,
                                                listener, preview);
    case 4:
      return std::make_unique<MultitransHandler>(framing.url.empty() ? "rtsp://127.0.0.1/multitrans" : framing.url,
                                                 listener, !preview);
    default:
      return nullptr;
  }
}

}  // namespace vmedia::transport
