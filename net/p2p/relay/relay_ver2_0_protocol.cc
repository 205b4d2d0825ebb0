#include "net/p2p/relay/relay_ver2_0_protocol.h"

#include "foundation/result_codes.h"
#include "net/p2p/relay/relay_bodies.h"

namespace vnet::p2p {

int32_t RelayVer2_0Protocol::BuildRequestRelayBody(std::string* out) {
  return buildRelay13RequestBody(*params_, *relay_, *var_, out);
}

int32_t RelayVer2_0Protocol::ReadRequestRelayAnswer(const std::string* body) {
  return readRelay20RequestAnswer(body, var_.get());
}

int32_t RelayVer2_0Protocol::BuildRelayReadyBody(std::string* out) { return buildRelayReadyBody(4, *var_, out); }

int32_t RelayVer2_0Protocol::SendStreamRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  std::string url;
  if (buildRelayServiceUrl(*params_, *var_, &url) != vutil::kOk) return kErrP2PRelayControlNotSent;
  SetSignallingHeadersOn(*streamClient_);
  streamClient_->SetRequestHeader("Content-Length", "0");
  const int sent = streamClient_->SendRequest("GET", url, nullptr, 0);
  return sent < 0 ? kErrP2PRelayControlNotSent : vutil::kOk;
}

int32_t RelayVer2_0Protocol::BuildRelayServerBody(std::string* out) {
  return buildRelayServerBody(*params_, *relay_, *var_, clientCopy_, IsPreRelay(), out);
}

int32_t RelayVer2_0Protocol::ReadRelayServerAnswer(const std::string* body) {
  bool drop = dropStreamClient_;
  const int32_t code = readRelayServerAnswer(body, params_.get(), relay_.get(), var2_.get(), &drop);
  if (code == vutil::kOk) dropStreamClient_ = drop;
  return code;
}

}  // namespace vnet::p2p
