// A STUN answer comes from the network: any datagram must decode or be
// refused without reading past it, and a mapped address is reported only
// from a decoded IPv4 attribute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/p2p/stun/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnet::p2p::StunMessage message;
  const bool decoded = vnet::p2p::parseStunMessage(data, size, &message);
  if (message.errorReason.size() > 255 || message.unknownCount > 8 || message.messageIntegrity.size() > 20) {
    std::abort();
  }
  uint32_t ip = 0;
  uint16_t port = 0;
  const bool mapped = vnet::p2p::stunMappedAddress(message, &ip, &port);
  if (mapped && message.mapped.family != 1 && message.xorMapped.family != 1) std::abort();
  if (decoded && size != static_cast<size_t>(message.length) + vnet::p2p::kStunHeaderSize) std::abort();
  return 0;
}
