// Whatever reaches an ICMP socket is outside bytes: reading it must never
// crash or read past the packet, and what it reads stays inside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/p2p/nat/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnet::p2p::IcmpReply reply;
  if (!vnet::p2p::readIcmpReply(data, size, &reply)) return 0;
  const size_t headerLength = static_cast<size_t>(data[0] & 0x0F) * 4;
  if (size < 20 || headerLength < 20 || headerLength + vnet::p2p::kIcmpEchoSize > size) std::abort();
  if (reply.ttl != data[8] || reply.type != data[headerLength]) std::abort();
  const int hops = vnet::p2p::hopsFromTtl(reply.ttl);
  if (hops < 0 || hops > 127) std::abort();
  return 0;
}
