// RelayVer2Protocol: the relay session of the version-2 family. On the
// device-service route it first asks the relay master for a relay server
// (stage 301) and asks the device only when that answer wants it; the
// stream is a WebSocket upgrade (sub-protocol "rtsp-rtp") accepted with 101;
// a pre-connected stream connection is never reused: the stream order
// starts the relay over.
//
// Threads and ownership: as RelayVer1Protocol.
#pragma once

#include <memory>
#include <string>

#include "net/p2p/relay/relay_ver1_protocol.h"

namespace vnet::p2p {

class RelayVer2Protocol : public RelayVer1Protocol {
 public:
  StepCode StepGetRelayServer() override;
  StepCode StepNotifyPeer() override;
  RelayVer2ProtocolVar& Var2() { return *var2_; }

 protected:
  RelayVer2Protocol();

  virtual int32_t BuildRelayServerBody(std::string* out) = 0;
  virtual int32_t ReadRelayServerAnswer(const std::string* body) = 0;

  bool OnExtraStageAnswer(const P2PProtocolHttpMsg& message) override;
  std::shared_ptr<P2PHTTPClient> CreateStreamClient() override;
  StepCode OnStreamResponse(const vnet::gateway::HTTPResponse& response) override;
  StepCode StartPreRelayStream() override;

  std::shared_ptr<RelayVer2ProtocolVar> var2_;
};

}  // namespace vnet::p2p
