#include "net/p2p/stun/stun_ver1_1_protocol.h"

#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/signalling/signalling.h"

namespace vnet::p2p {

StunVer1_1Protocol::StunVer1_1Protocol() : StunSignalling(stunVarOfVersion("1.1")) {}

int32_t StunVer1_1Protocol::SendStreamRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  streamClient_->ClearRequestHeaders();
  streamClient_->SetRequestHeader("Content-Type",
                                  "multipart/mixed;boundary=" + (params_ ? params_->multipartBoundary : std::string()));
  setLocalRequestHeaders(clientInfo_.get(), streamClient_.get());
  streamClient_->SetRequestHeader("Content-Length", "-1");
  return streamClient_->SendRequest("POST", StreamPath(), nullptr, 0);
}

int32_t StunVer1_1Protocol::SendStreamAuthRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  const int32_t answered = answerDigestChallenge(params_.get(), streamClient_.get(), "POST");
  if (answered != vutil::kOk) return answered;
  return streamClient_->SendRequest("POST", StreamPath(), nullptr, 0);
}

}  // namespace vnet::p2p
