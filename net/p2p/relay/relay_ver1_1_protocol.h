// RelayVer1_1Protocol: relay version 1.1, which is 1.2 except for the
// platform-2 request: the device is handed a relay daemon command line.
// Every value on that line is checked, since the device runs it.
//
// Threads and ownership: as RelayVer1Protocol.
#pragma once

#include <string>

#include "net/p2p/relay/relay_ver1_2_protocol.h"

namespace vnet::p2p {

class RelayVer1_1Protocol : public RelayVer1_2Protocol {
 public:
  RelayVer1_1Protocol() : RelayVer1_2Protocol("1.1") {}

 protected:
  int32_t BuildRequestRelayBody(std::string* out) override;
};

}  // namespace vnet::p2p
