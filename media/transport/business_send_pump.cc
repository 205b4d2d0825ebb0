#include "media/transport/business_helpers.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/net_device_data_handler.h"

namespace vmedia::transport {

void NetDeviceBusiness::PumpSend(NetDeviceSession& session) {
  if (!dataHandler_ || session.deviceSessionId() < 0 || session.state() != kStateRunning) return;
  PartHeader header;
  header.sessionId = session.deviceSessionId();
  const int32_t type = session.param().sessionType;
  if (type == kSessionUpload) {
    const uint32_t kind = session.param().uploadKind;
    header.contentType = kind == 3 ? "image/jpeg" : kind == 4 ? "image/png" : "audio/alaw";
  } else if (type == kSessionTalk) {
    header.contentType = "audio/mp2t";
    // The device that handed out a key exchange expects its talk encrypted.
    header.encrypt = keyExchangeSeen_;
  }
  for (;;) {
    const int32_t window = session.window();
    if (window > 0 && session.sentCount() - session.receivedSequence() >= window / 2) return;
    const auto linkers = session.Linkers();
    if (linkers.empty() || !linkers.front()->dataBuffer) return;
    const auto& buffer = linkers.front()->dataBuffer;
    const auto sent = dataHandler_->SendMedia(header, buffer);
    if (!sent.ok() || sent.value() < 1) return;
    buffer->Consume(sent.value());
    session.CountSent();
    if (window >= 1 && session.sentCount() >= session.nextAck() - window / 2) {
      if (cmdHandler_) {
        NotificationInfo sequence;
        sequence.eventType = 2;
        cmdHandler_->SendNotification(session.index(), sequence);
      }
      session.set_nextAck(session.sentCount() + window);
    }
  }
}

}  // namespace vmedia::transport
