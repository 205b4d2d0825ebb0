// HttpHandler: the framing of a plain body stream (device protocol code 1).
// Received bytes go to the one session id the owner sets (kHttpSessionId)
// as they come; outgoing media and commands are written unframed.
//
// While a relay connection is being replaced by a P2P one, the owner builds
// a second HttpHandler on the new connection with waitForEnoughData set: it
// delivers nothing until 40960 bytes are buffered, then calls OnEnoughData
// once (the owner then drops the first handler) and delivers from there on.
//
// Threads and ownership: as NetDeviceDataHandler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/transport/net_device_data_handler.h"

namespace vmedia::transport {

// The 376-byte block (two transport stream packets of PID 0x1FFF, 0xFF
// stuffing) that carries a status record to a plain or multipart session's
// consumer. False, with nothing written, when the entries do not fit the
// first packet's 184-byte payload.
inline constexpr int kStatusBlockSize = 376;
bool buildStatusBlock(const StatusRecord& record, uint8_t (&block)[kStatusBlockSize]);

// The 188-byte packet that marks the end of a part for a preview consumer.
inline constexpr int kPartEndMarkerSize = 188;
void buildPartEndMarker(uint8_t (&packet)[kPartEndMarkerSize]);

class HttpHandler : public NetDeviceDataHandler {
 public:
  explicit HttpHandler(StatusListener* listener);

  void SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  void SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  vutil::Result<int32_t> SendMedia(const PartHeader& header,
                                   const std::shared_ptr<vutil::container::SystemBuffer>& source) override;
  vutil::Result<int32_t> SendRaw(const PartHeader& header, const uint8_t* bytes, int32_t length) override;
  // The whole text or -1 (also when it does not fit: a command is never cut).
  vutil::Result<int32_t> SendCommand(const PartHeader& header, const std::string& text) override;
  int SendControl(int32_t sessionId, const StatusRecord& record, bool flag) override;
  void SendEnd() override {}
  // -2 while waiting (no buffer, enough-data hold-back, or the consumer took
  // nothing: a full consumer makes the owner come back later instead of
  // spinning here), 0 once everything buffered was delivered.
  int ProcessRecv() override;
  void Reset() override {}

  void setWaitForEnoughData(bool wait) { waitForEnoughData_ = wait; }
  void setSessionId(int32_t sessionId) { sessionId_ = sessionId; }
  int32_t sessionId() const { return sessionId_; }

 protected:
  std::shared_ptr<vutil::container::SystemBuffer> recv_;
  std::shared_ptr<vutil::container::SystemBuffer> send_;
  StatusListener* listener_;

 private:
  bool waitForEnoughData_ = false;
  int32_t sessionId_ = -1;
};

// Writes the status block of a plain or multipart stream to the session.
int sendStatusBlock(NetDeviceDataHandler::StatusListener& listener, int32_t sessionId, const StatusRecord& record,
                    bool flag);

}  // namespace vmedia::transport
