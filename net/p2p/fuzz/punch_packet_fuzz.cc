// Any host can send a datagram to a punch port: recognising it must never
// crash, and what it recognises must agree with the SYN it was given. The
// first input byte splits the data into a SYN payload and a datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/p2p/stun/punch_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t synSize = std::min<size_t>(data[0], size - 1);
  const std::string_view syn(reinterpret_cast<const char*>(data + 1), synSize);
  const std::string_view packet(reinterpret_cast<const char*>(data + 1 + synSize), size - 1 - synSize);
  using vnet::p2p::PunchPacketKind;
  const PunchPacketKind kind = vnet::p2p::classifyPunchPacket(packet, syn);
  switch (kind) {
    case PunchPacketKind::kSyn:
      if (packet != syn) std::abort();
      break;
    case PunchPacketKind::kUdt:
      if (packet.size() < vnet::p2p::kUdtControlHeaderSize || static_cast<uint8_t>(packet[0]) != 0x80) std::abort();
      break;
    case PunchPacketKind::kAck:
      if (packet != vnet::p2p::makePunchAck(syn)) std::abort();
      break;
    case PunchPacketKind::kTrash:
      if (!syn.empty() && (packet == syn || packet == vnet::p2p::makePunchAck(syn))) std::abort();
      break;
  }
  // The SYN's own ACK is always recognised as an answer.
  if (!syn.empty()) {
    const PunchPacketKind ack = vnet::p2p::classifyPunchPacket(vnet::p2p::makePunchAck(syn), syn);
    if (ack != PunchPacketKind::kAck && ack != PunchPacketKind::kUdt) std::abort();
  }
  return 0;
}
