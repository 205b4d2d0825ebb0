#include "net/p2p/relay/relay_ver1_2_protocol.h"

#include <utility>

#include "foundation/result_codes.h"
#include "net/aio/runner_pool.h"
#include "net/p2p/relay/relay_bodies.h"

namespace vnet::p2p {

namespace {

// A talk stream is an answer the relay forwards without end.
constexpr char kTalkStreamHead[] = "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n";

}  // namespace

RelayVer1_2Protocol::RelayVer1_2Protocol() : RelayVer1_2Protocol("1.2") {}

RelayVer1_2Protocol::RelayVer1_2Protocol(const char* version)
    : RelayVer1Protocol(std::make_shared<RelayVer1ProtocolVar>()) {
  var_->version = version;
}

void RelayVer1_2Protocol::FillClientDescription() {
  RelayVer1Protocol::FillClientDescription();
  var_->userAgent = var_->clientSystem;
}

std::shared_ptr<P2PHTTPClient> RelayVer1_2Protocol::CreateStreamClient() {
  auto client = makeP2PHTTPClient(vnet::aio::kTransportTls, vnet::aio::makeStreamRunnerSpec());
  if (!client) return nullptr;
  client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  client->SetReadTimeout(params_->readTimeoutMs);
  client->SetRemainedReadTiming(params_->readTimeoutMs);
  client->deliverHead = true;
  if (receiveBuffer_ && !IsPreRelay()) client->SetReceiveBuffer(receiveBuffer_);
  return client;
}

void RelayVer1_2Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  RelayVer1Protocol::SetReceiveBuffer(std::move(buffer));
}

int32_t RelayVer1_2Protocol::BuildRequestRelayBody(std::string* out) {
  return buildRelay12RequestBody(*params_, *relay_, *var_, out);
}

int32_t RelayVer1_2Protocol::ReadRequestRelayAnswer(const std::string* body) {
  return readRequestRelayAnswer(params_->versionCode, body, var_.get());
}

int32_t RelayVer1_2Protocol::BuildRelayReadyBody(std::string* out) {
  return buildRelayReadyBody(params_->versionCode, *var_, out);
}

int32_t RelayVer1_2Protocol::SendStreamRequest() {
  if (!streamClient_) return kErrP2PMissingObject;
  SetSignallingHeadersOn(*streamClient_);
  int sent = 0;
  if (params_->streamType == 2) {
    streamClient_->SetRequestHeader("Content-Type", "audio/basic");
    streamClient_->SetRequestHeader("X-Need-Response", "true");
    streamClient_->SetRequestHeader("Connection", "close");
    sent = streamClient_->SendRequest("POST", var_->relayServiceUrl, kTalkStreamHead,
                                      static_cast<int>(sizeof(kTalkStreamHead) - 1));
  } else {
    streamClient_->SetRequestHeader("Content-Length", "0");
    streamClient_->SetRequestHeader("Connection", "close");
    sent = streamClient_->SendRequest("GET", var_->relayServiceUrl, nullptr, 0);
  }
  return sent < 0 ? kErrP2PRelayControlNotSent : vutil::kOk;
}

vutil::Result<int32_t> RelayVer1_2Protocol::Send(const uint8_t* data, int32_t length) {
  if (params_->streamType == 2) return RelayVer1Protocol::Send(data, length);
  if (!heartbeatClient_) return vutil::Result<int32_t>::Error(kErrP2PRelayControlNotSent);
  std::string command;
  if (buildPassthroughCommand(reinterpret_cast<const char*>(data), length, *var_, &command) != vutil::kOk ||
      command.empty()) {
    return vutil::Result<int32_t>::Error(kErrP2PRelayControlNotSent);
  }
  if (sendRelayControl(var_.get(), params_.get(), &command, heartbeatClient_.get()) != vutil::kOk) {
    return vutil::Result<int32_t>::Error(kErrP2PRelayControlNotSent);
  }
  return vutil::Result<int32_t>::Ok(length);
}

}  // namespace vnet::p2p
