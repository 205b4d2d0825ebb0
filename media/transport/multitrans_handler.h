// MultitransHandler: the framing of a MULTITRANS device stream (device
// protocol code 4): RTSP-like text messages and RTSP interleaved frames in
// one byte stream, both ways.
//
// The handshake: the owner's first command carries the handshake flag; a
// 401 answer is met once with an authenticated handshake (Digest, or Basic
// for a device that offers only Basic) built from the listener's
// credentials; the 2xx to it gives OnHandshakeDone. A second 401, a Digest
// offering only qop "auth-int", Basic on a connection that saw a Digest
// challenge, or a 2xx whose Authentication-Info rspauth does not prove the
// device knows the password, give kErrStreamAuthFailed. Another status
// outside 2xx is mapped through statusToError. The 2xx to TEARDOWN (SendEnd)
// gives OnAllFinished.
//
// Frames go to the session of their channel (SessionIdByInterleaved)
// through OnSessionParserData; message bodies to OnCommandData.
//
// Threads and ownership: as NetDeviceDataHandler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "foundation/sequence_generator.h"
#include "media/transport/multitrans_parser.h"
#include "media/transport/net_device_data_handler.h"
#include "media/transport/stream_auth.h"

namespace vmedia::transport {

class MultitransHandler : public NetDeviceDataHandler {
 public:
  // strict: wait for the next unit's first bytes before taking a frame (the
  // owner sets it for every session type but preview); a non-strict handler
  // acknowledges frames. acceptMultitrans as in MultitransParser.
  MultitransHandler(std::string url, StatusListener* listener, bool strict, bool acceptMultitrans = false);
  ~MultitransHandler() override;

  void SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  void SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  // A whole interleaved frame from the source: its length, -3 while it is
  // not all buffered or does not fit, -1 when the source is not at a frame.
  vutil::Result<int32_t> SendMedia(const PartHeader& header,
                                   const std::shared_ptr<vutil::container::SystemBuffer>& source) override;
  vutil::Result<int32_t> SendRaw(const PartHeader& header, const uint8_t* bytes, int32_t length) override;
  // The message header, an empty line and the text; -1 for an empty text,
  // except with the handshake flag, which sends the bare handshake header.
  vutil::Result<int32_t> SendCommand(const PartHeader& header, const std::string& text) override;
  int SendControl(int32_t sessionId, const StatusRecord& record, bool flag) override;
  // TEARDOWN.
  void SendEnd() override;
  int ProcessRecv() override;
  void Reset() override;

  // The message header of a command in message_ (without the closing empty
  // line): its length, or -1 when it does not fit.
  int BuildMessageHeader(const PartHeader& header);
  const char* message() const { return message_; }

  // Picture sessions: frames carry this content type and lose their
  // interleaved and RTP headers (16 bytes) before delivery.
  void SetContentType(std::string contentType, bool fixed);
  const MultitransParser& parser() const { return parser_; }

 private:
  int HandleFrame();
  int HandleMessage();
  int SendAuthenticatedHandshake();
  bool Write(const char* bytes, int length);
  void DiscardBody();

  std::shared_ptr<vutil::container::SystemBuffer> recv_;
  std::shared_ptr<vutil::container::SystemBuffer> send_;
  StatusListener* listener_;
  std::unordered_set<int32_t> contentTypes_{8};
  bool enoughData_ = false;

  MultitransParser parser_;
  std::string url_;
  char message_[1024] = {};
  vutil::container::SequenceGenerator cseq_{0};
  bool acknowledge_;
  bool fixedContentType_ = false;
  bool handshakeSent_ = false;
  int32_t authKind_ = 0;  // 0 none, 1 Basic, 2 Digest
  int32_t handshakeCSeq_ = -1;
  int32_t authCSeq_ = -1;
  int32_t teardownCSeq_ = -1;
  std::string contentType_ = "video/rtp";
  std::string challenge_;
  // Kept for the connection: a Digest challenge was seen, so Basic is not
  // answered any more.
  bool sawDigest_ = false;
  DigestAnswer digest_;
};

}  // namespace vmedia::transport
