#include "net/p2p/relay/relay_ver1_3_protocol.h"

#include <memory>

#include "foundation/result_codes.h"
#include "net/p2p/relay/relay_bodies.h"

namespace vnet::p2p {

RelayVer1_3Protocol::RelayVer1_3Protocol() : RelayVer1Protocol(std::make_shared<RelayVer1ProtocolVar>()) {
  var_->version = "1.3";
}

int32_t RelayVer1_3Protocol::BuildRequestRelayBody(std::string* out) {
  return buildRelay13RequestBody(*params_, *relay_, *var_, out);
}

int32_t RelayVer1_3Protocol::ReadRequestRelayAnswer(const std::string* body) {
  return readRequestRelayAnswer(3, body, var_.get());
}

int32_t RelayVer1_3Protocol::BuildRelayReadyBody(std::string* out) { return buildRelayReadyBody(3, *var_, out); }

int32_t RelayVer1_3Protocol::SendStreamRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  SetSignallingHeadersOn(*streamClient_);
  streamClient_->SetRequestHeader("Content-Type", "multipart/mixed;boundary=" + relay_->multipartBoundary);
  const int sent = streamClient_->SendRequest("POST", var_->relayServiceUrl, nullptr, 0);
  return sent < 0 ? kErrP2PRelayControlNotSent : vutil::kOk;
}

}  // namespace vnet::p2p
