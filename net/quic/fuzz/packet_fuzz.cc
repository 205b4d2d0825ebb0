// Splits a datagram into packets as a receiver does, coalesced packets and
// all, and reads each packet number as it would after unprotection.
#include <cstddef>
#include <cstdint>

#include "net/quic/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::quic;
  ByteView rest(data, size);
  while (!rest.empty()) {
    DecodedPacket packet;
    const int32_t used = decodePacket(rest, 8, packet);
    if (used <= 0) break;
    if (packet.type == PacketType::kVersionNegotiation) (void)versionNegotiationOffers(packet, kQuicVersionDraft18);
    if (packet.pnOffset + 4 <= packet.octets.size()) {
      uint64_t truncated = 0;
      for (size_t i = 0; i < 4; ++i) truncated = (truncated << 8) | packet.octets[packet.pnOffset + i];
      (void)decodePacketNumber(truncated, truncated & 0xffff, 2);
    }
    rest = rest.subspan(static_cast<size_t>(used));
  }
  return 0;
}
