// The multicast protocol: a UDP endpoint towards a multicast group on the
// LAN. What the pipe's user sends is a stream of interleaved frames ("$",
// channel, 16-bit big-endian payload length, payload), and each whole frame
// leaves as one datagram, however the caller splits the stream.
//
// MulticastFrameSender is the frame collector on its own (no socket), so
// that it can be tested and fuzzed without a network. It holds at most one
// frame of 1456 bytes, header included, which bounds a datagram to one
// Ethernet frame: a longer frame is refused rather than collected, and a
// refused frame leaves nothing behind, so the next "$" frame goes out.
//
// Threads: as LanPipeProtocol (local_protocol.h); the sender is not
// thread-safe and belongs to its protocol's thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "net/aio/udp_client.h"
#include "net/p2p/lan/local_protocol.h"

namespace vnet::p2p {

using vutil::kErrP2PMulticastFrame;

class MulticastFrameSender {
 public:
  static constexpr int32_t kFrameBufferBytes = 1456;
  static constexpr int32_t kHeaderBytes = 4;
  // Sends one datagram: its count (0 when queued) or a negative code.
  using SendDatagram = std::function<int32_t(const uint8_t* data, int32_t length)>;

  // Takes bytes of the frame stream: how many were taken (possibly fewer
  // than length; the caller offers the rest again), the send's error, or
  // kErrP2PMulticastFrame when a frame does not begin with "$" or is longer
  // than the frame buffer. After an error nothing of the frame is kept.
  vutil::Result<int32_t> Take(const uint8_t* data, int32_t length, const SendDatagram& send);

  int32_t PendingLength() const { return pendingLength_; }
  int32_t FrameLength() const { return frameLength_; }
  void Reset() {
    pendingLength_ = 0;
    frameLength_ = 0;
  }

 private:
  // The frame length from a complete header at header, or the error.
  static int32_t ReadHeader(const uint8_t* header);
  vutil::Result<int32_t> Refuse();

  std::array<uint8_t, kFrameBufferBytes> frame_{};
  int32_t pendingLength_ = 0;
  int32_t frameLength_ = 0;
};

// The group, its port and the local interface address to bind to (empty:
// any). The pipe fills it from its request; multicastParamsFrom takes what
// P2PParams carries.
struct MulticastParams {
  std::string address;
  int32_t port = 0;
  std::string localAddress;
};

MulticastParams multicastParamsFrom(const P2PParams& params);

class MulticastVer1Protocol : public LanPipeProtocol<MulticastProtocol> {
 public:
  static constexpr uint32_t kStageConnecting = 108;

  MulticastVer1Protocol() : LanPipeProtocol<MulticastProtocol>(std::make_shared<MulticastProtocolVar>()) {}
  ~MulticastVer1Protocol() override;

  // Overrides the group of P2PParams; set before the first step.
  void SetMulticastParams(const MulticastParams& params) {
    multicast_ = params;
    multicastGiven_ = true;
  }
  const MulticastParams& Multicast() const { return multicast_; }

  std::optional<int32_t> Init(std::shared_ptr<P2PParams> params, std::shared_ptr<const P2PClientInfo> clientInfo,
                              std::shared_ptr<const P2PServerInfo> serverInfo) override;

  StepCode StepConnect() override { return StepGetPeerAddress(); }
  StepCode StepGetPeerAddress();
  // The frame sender over the UDP client; kErrP2PMissingObject without one.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void GetResponseHeaders(P2PHeaderMap&) override {}
  StepCode StepConnecting() override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer>) override {}
  std::string KindName() override { return "Multicast" + var_->version; }
  std::string StageName(uint32_t stage) override;

  const MulticastFrameSender& Sender() const { return sender_; }

 protected:
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse&) override { return std::nullopt; }
  void OnHttpMessage(const P2PProtocolHttpMsg&) override {}
  bool IsCurrentTransport(const void* transport) const override { return transport == client_.get(); }
  void DropTransport() override;

 private:
  MulticastParams multicast_;
  bool multicastGiven_ = false;
  MulticastFrameSender sender_;
  std::shared_ptr<vnet::aio::UDPClient> client_;
};

}  // namespace vnet::p2p
