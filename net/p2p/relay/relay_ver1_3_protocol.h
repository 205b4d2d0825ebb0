// RelayVer1_3Protocol: relay version 1.3. The platform-2 request is the
// signalling "request_relay" body, its answers use snake-case keys, and the
// stream is a multipart POST.
//
// Threads and ownership: as RelayVer1Protocol.
#pragma once

#include <string>

#include "net/p2p/relay/relay_ver1_protocol.h"

namespace vnet::p2p {

class RelayVer1_3Protocol : public RelayVer1Protocol {
 public:
  RelayVer1_3Protocol();

 protected:
  int32_t BuildRequestRelayBody(std::string* out) override;
  int32_t ReadRequestRelayAnswer(const std::string* body) override;
  int32_t BuildRelayReadyBody(std::string* out) override;
  int32_t SendStreamRequest() override;
};

}  // namespace vnet::p2p
