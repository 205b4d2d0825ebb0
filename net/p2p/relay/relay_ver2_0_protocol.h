// RelayVer2_0Protocol: relay version 2.0, the concrete version-2 relay: the
// relay-master body and answer, the signalling request body, the session
// answer, and the WebSocket stream request.
//
// Threads and ownership: as RelayVer1Protocol.
#pragma once

#include <string>

#include "net/p2p/relay/relay_ver2_protocol.h"

namespace vnet::p2p {

class RelayVer2_0Protocol : public RelayVer2Protocol {
 public:
  RelayVer2_0Protocol() = default;

 protected:
  int32_t BuildRequestRelayBody(std::string* out) override;
  int32_t ReadRequestRelayAnswer(const std::string* body) override;
  // Version 2.0 has no readiness request: its answer is always ready.
  int32_t BuildRelayReadyBody(std::string* out) override;
  int32_t SendStreamRequest() override;
  int32_t BuildRelayServerBody(std::string* out) override;
  int32_t ReadRelayServerAnswer(const std::string* body) override;
};

}  // namespace vnet::p2p
