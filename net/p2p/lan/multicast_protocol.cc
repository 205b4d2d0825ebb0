#include "net/p2p/lan/multicast_protocol.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/aio/runner_pool.h"

namespace vnet::p2p {

int32_t MulticastFrameSender::ReadHeader(const uint8_t* header) {
  if (header[0] != '$') return kErrP2PMulticastFrame;
  const int32_t frameLength = ((header[2] << 8) | header[3]) + kHeaderBytes;
  // Collecting a longer frame would run past the buffer; one datagram of
  // the LAN's frame size is all a multicast frame may be.
  if (frameLength > kFrameBufferBytes) return kErrP2PMulticastFrame;
  return frameLength;
}

vutil::Result<int32_t> MulticastFrameSender::Refuse() {
  // The broken frame's bytes would be read again as the next header, and
  // every later frame refused with it.
  Reset();
  return vutil::Result<int32_t>::Error(kErrP2PMulticastFrame);
}

vutil::Result<int32_t> MulticastFrameSender::Take(const uint8_t* data, int32_t length, const SendDatagram& send) {
  if (data == nullptr || length <= 0) return vutil::Result<int32_t>::Ok(0);
  if (pendingLength_ == 0) {
    length = std::min(length, kFrameBufferBytes);
    if (length < kHeaderBytes) {
      std::memcpy(frame_.data(), data, static_cast<size_t>(length));
      pendingLength_ = length;
      frameLength_ = 0;
      return vutil::Result<int32_t>::Ok(length);
    }
    const int32_t frameLength = ReadHeader(data);
    if (frameLength < 0) return Refuse();
    if (length < frameLength) {
      std::memcpy(frame_.data(), data, static_cast<size_t>(length));
      pendingLength_ = length;
      frameLength_ = frameLength;
      return vutil::Result<int32_t>::Ok(length);
    }
    const int32_t sent = send(data, frameLength);
    if (sent < 0) return vutil::Result<int32_t>::Error(sent);
    return vutil::Result<int32_t>::Ok(frameLength);
  }
  int32_t taken = 0;
  if (pendingLength_ < kHeaderBytes) {
    const int32_t need = kHeaderBytes - pendingLength_;
    if (length < need) {
      std::memcpy(frame_.data() + pendingLength_, data, static_cast<size_t>(length));
      pendingLength_ += length;
      return vutil::Result<int32_t>::Ok(length);
    }
    std::memcpy(frame_.data() + pendingLength_, data, static_cast<size_t>(need));
    pendingLength_ += need;
    taken = need;
    const int32_t frameLength = ReadHeader(frame_.data());
    if (frameLength < 0) return Refuse();
    frameLength_ = frameLength;
  }
  const int32_t missing = frameLength_ - pendingLength_;
  const int32_t rest = length - taken;
  if (rest < missing) {
    std::memcpy(frame_.data() + pendingLength_, data + taken, static_cast<size_t>(rest));
    pendingLength_ += rest;
    return vutil::Result<int32_t>::Ok(length);
  }
  std::memcpy(frame_.data() + pendingLength_, data + taken, static_cast<size_t>(missing));
  const int32_t sent = send(frame_.data(), frameLength_);
  Reset();
  if (sent < 0) return vutil::Result<int32_t>::Error(sent);
  return vutil::Result<int32_t>::Ok(taken + missing);
}

MulticastParams multicastParamsFrom(const P2PParams& params) {
  return {params.multicastAddress, params.multicastPort, params.multicastLocalAddress};
}

MulticastVer1Protocol::~MulticastVer1Protocol() { DropTransport(); }

std::optional<int32_t> MulticastVer1Protocol::Init(std::shared_ptr<P2PParams> params,
                                                   std::shared_ptr<const P2PClientInfo> clientInfo,
                                                   std::shared_ptr<const P2PServerInfo> serverInfo) {
  if (!multicastGiven_ && params) multicast_ = multicastParamsFrom(*params);
  return LanPipeProtocol<MulticastProtocol>::Init(std::move(params), std::move(clientInfo), std::move(serverInfo));
}

void MulticastVer1Protocol::DropTransport() {
  if (client_) client_->Close();
  client_.reset();
}

StepCode MulticastVer1Protocol::StepGetPeerAddress() {
  return TakePeerAddress(multicast_.address, multicast_.port, "multicast");
}

StepCode MulticastVer1Protocol::StepConnecting() {
  return RunConnectionStage(
      kStageConnecting, "Pipe[%d]Protocol[%p] Init client in multicast failed: %d, retry\n", [this]() -> int32_t {
        DropTransport();
        client_ = vnet::aio::UDPClient::Create(vnet::aio::makeStreamRunnerSpec());
        if (!client_) return kErrP2PMissingObject;
        vnet::aio::InstanceCallbacks callbacks;
        callbacks.onError = ErrorEvent(client_);
        callbacks.onConnected = ConnectedEvent(client_);
        client_->SetCallbacks(callbacks);
        return client_->OpenWithLocalAddress(var_->peerAddress, var_->peerPort, multicast_.localAddress, 0);
      });
}

vutil::Result<int32_t> MulticastVer1Protocol::Send(const uint8_t* data, int32_t length) {
  if (!client_) return vutil::Result<int32_t>::Error(kErrP2PMissingObject);
  vnet::aio::UDPClient* client = client_.get();
  return sender_.Take(data, length, [client](const uint8_t* bytes, int32_t n) -> int32_t {
    const vutil::Result<int> sent = client->Send(reinterpret_cast<const char*>(bytes), n);
    return sent.ok() ? sent.value() : sent.error();
  });
}

void MulticastVer1Protocol::SetReadTimeout(int64_t ms) { setReadTimeouts(client_.get(), ms); }

std::string MulticastVer1Protocol::StageName(uint32_t stage) {
  if (stage == kStageConnecting) return "Connecting";
  return P2PProtocol::StageName(stage);
}

}  // namespace vnet::p2p
