#include "net/p2p/relay/relay_ver2_protocol.h"

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/runner_pool.h"
#include "net/p2p/relay/relay_bodies.h"
#include "net/p2p/signalling/p2p_websocket_client.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

std::shared_ptr<RelayVer2ProtocolVar> makeVar2() {
  auto var = std::make_shared<RelayVer2ProtocolVar>();
  var->version = "2.0";
  return var;
}

}  // namespace

RelayVer2Protocol::RelayVer2Protocol() : RelayVer1Protocol(makeVar2()) {
  var2_ = std::static_pointer_cast<RelayVer2ProtocolVar>(var_);
}

StepCode RelayVer2Protocol::StepGetRelayServer() {
  if (params_->relayMode != 2) return RelayVer1Protocol::StepGetRelayServer();
  const StepCode stepped = StepFrom(kStageGetRelayServer);
  if (stepValue(stepped) != kStepAgain) return stepped;
  if (Stage() == kStageGetRelayServer) {
    auto body = std::make_shared<std::string>();
    std::string host;
    int32_t port = 443;
    if (BuildRelayServerBody(body.get()) != vutil::kOk) {
      FailWith(kErrP2PReplyNotJson);
      return ErrorCode();
    }
    if (!splitRelayAddress(params_->relayServerAddress, 443, &host, &port)) {
      FailWith(kErrP2PNoResponse);
      return ErrorCode();
    }
    RequestRelayServer("https://" + host, port, std::move(body), var_->shareId);
  }
  if (Stage() == kStageError) return ErrorCode();
  return kStepAgain;
}

bool RelayVer2Protocol::OnExtraStageAnswer(const P2PProtocolHttpMsg& message) {
  if (Stage() != kStageGetRelayServer) return false;
  if (message.response->statusCode != 200) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] got %d when get relay server\n",
                    params_ ? static_cast<int32_t>(params_->pipeId) : -1, static_cast<void*>(this),
                    message.response->statusCode);
    httpStatusExtra_ = message.response->subStatusCode;
    FailWithStatus(message.response->statusCode);
    return true;
  }
  const int32_t code = ReadRelayServerAnswer(message.body.get());
  if (code < 0) {
    FailWith(code);
  } else {
    EnterStage(kStageFinish);
  }
  return true;
}

StepCode RelayVer2Protocol::StepNotifyPeer() {
  if (var2_->requestRelay) return StepNegotiation();
  EnterStage(kStageFinish);
  return std::nullopt;
}

std::shared_ptr<P2PHTTPClient> RelayVer2Protocol::CreateStreamClient() {
  auto client = makeP2PWebSocketClient(vnet::aio::makeStreamRunnerSpec());
  if (!client) return nullptr;
  client->SetProtocol("rtsp-rtp");
  client->SetVersion("13");
  client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  client->SetReadTimeout(-1);
  return client;
}

StepCode RelayVer2Protocol::OnStreamResponse(const vnet::gateway::HTTPResponse& response) {
  if (response.statusCode == 101) {
    OnRelayStream(response);
    EnterStage(kStageFinish);
    return kStepExit;
  }
  if (response.statusCode == 200) return kErrP2PHttpStatus;  // no upgrade: no stream
  return RelayVer1Protocol::OnStreamResponse(response);
}

StepCode RelayVer2Protocol::StartPreRelayStream() {
  // The pre-connected connection is not reused: the next attempt opens a
  // fresh one and asks for the stream directly.
  dropStreamClient_ = true;
  return kStepRestart;
}

}  // namespace vnet::p2p
