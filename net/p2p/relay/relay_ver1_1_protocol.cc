#include "net/p2p/relay/relay_ver1_1_protocol.h"

#include "net/p2p/relay/relay_bodies.h"

namespace vnet::p2p {

int32_t RelayVer1_1Protocol::BuildRequestRelayBody(std::string* out) {
  return buildRelay11RequestBody(*params_, *relay_, *var_, serverInfo_ ? serverInfo_->token : std::string(), out);
}

}  // namespace vnet::p2p
