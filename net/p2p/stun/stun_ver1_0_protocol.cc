#include "net/p2p/stun/stun_ver1_0_protocol.h"

#include <utility>

#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/signalling/signalling.h"

namespace vnet::p2p {

StunVer1_0Protocol::StunVer1_0Protocol() : StunSignalling(stunVarOfVersion("1.0")) {}

std::string StunVer1_0Protocol::StreamMethod() const { return params_ && params_->streamType == 2 ? "POST" : "GET"; }

int32_t StunVer1_0Protocol::SendRequestAgain() {
  return streamClient_->SendRequest(StreamMethod(), StreamPath(), nullptr, 0);
}

int32_t StunVer1_0Protocol::SendStreamRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  if (streamBuffer_) streamClient_->SetReceiveBuffer(streamBuffer_);
  streamClient_->ClearRequestHeaders();
  setLocalRequestHeaders(clientInfo_.get(), streamClient_.get());
  return SendRequestAgain();
}

int32_t StunVer1_0Protocol::SendStreamAuthRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  const int32_t answered = answerDigestChallenge(params_.get(), streamClient_.get(), AuthMethod());
  if (answered != vutil::kOk) return answered;
  return SendRequestAgain();
}

vutil::Result<int32_t> StunVer1_0Protocol::Send(const uint8_t* data, int32_t length) {
  if (!streamClient_) return vutil::Result<int32_t>::Error(kErrP2PMissingObject);
  streamClient_->ClearRequestHeaders();
  setLocalRequestHeaders(clientInfo_.get(), streamClient_.get());
  const int sent = streamClient_->SendRequest("POST", "/", reinterpret_cast<const char*>(data), length);
  if (sent < 0) return vutil::Result<int32_t>::Error(sent);
  return vutil::Result<int32_t>::Ok(sent);
}

void StunVer1_0Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  streamBuffer_ = buffer;
  StunVer1Protocol::SetReceiveBuffer(std::move(buffer));
}

}  // namespace vnet::p2p
