/*
 * Derives one direction's payload cipher and header mask from a secret and applies them to packets
 * in place. protect seals the payload first and masks the header second, because the mask is
 * computed from a sample of the ciphertext. unprotect goes the other way round, since the packet
 * number it needs to open the payload is itself under the mask.
 */
#include "net/quic/packet_protection.h"

#include "foundation/result_codes.h"

namespace vnet::quic {

std::unique_ptr<PacketProtector> PacketProtector::make(const CipherSuite& suite, ByteView secret, bool encrypt) {
  const PacketKeys keys = packetKeys(suite, secret);
  if (keys.key.empty() || keys.iv.empty() || keys.hp.empty()) return nullptr;
  auto aead = suite.makeAead(keys.key, keys.iv, encrypt);
  auto hp = suite.makeHeaderProtection(keys.hp);
  if (!aead || !hp) return nullptr;
  return std::unique_ptr<PacketProtector>(new PacketProtector(suite, std::move(aead), std::move(hp)));
}

int32_t PacketProtector::protect(std::span<uint8_t> packet, size_t pnOffset, size_t pnLength, uint64_t pn) {
  const size_t payloadOffset = pnOffset + pnLength;
  if (payloadOffset > packet.size() || packet.size() - payloadOffset < aead_->tagSize()) return -1;
  const size_t plainLength = packet.size() - payloadOffset - aead_->tagSize();
  // The header goes in as associated data while still unmasked, so unprotect has to restore it
  // before it opens.
  const int32_t sealed = aead_->seal(pn, packet.first(payloadOffset), packet.subspan(payloadOffset), plainLength);
  if (sealed < 0) return -1;
  const size_t total = payloadOffset + static_cast<size_t>(sealed);
  if (pnOffset + 4 + 16 > total) return -1;
  uint8_t mask[5];
  if (!hp_->mask(ByteView(packet.data() + pnOffset + 4, 16), mask)) return -1;
  // The top bit is never masked, so both ends pick the same width: four bits for long headers,
  // five for short ones.
  packet[0] ^= mask[0] & ((packet[0] & 0x80) != 0 ? 0x0f : 0x1f);
  for (size_t i = 0; i < pnLength; ++i) packet[pnOffset + i] ^= mask[1 + i];
  return static_cast<int32_t>(total);
}

int32_t PacketProtector::unprotect(std::span<uint8_t> packet, size_t pnOffset, uint64_t expectedPn, Opened& out) {
  if (pnOffset + 4 + 16 > packet.size()) return vutil::kErrQuicDecrypt;
  uint8_t mask[5];
  if (!hp_->mask(ByteView(packet.data() + pnOffset + 4, 16), mask)) return vutil::kErrQuicDecrypt;
  packet[0] ^= mask[0] & ((packet[0] & 0x80) != 0 ? 0x0f : 0x1f);
  const size_t pnLength = (packet[0] & 0x03) + 1u;
  uint64_t truncated = 0;
  for (size_t i = 0; i < pnLength; ++i) {
    packet[pnOffset + i] ^= mask[1 + i];
    truncated = (truncated << 8) | packet[pnOffset + i];
  }
  out.pn = decodePacketNumber(expectedPn, truncated, pnLength);
  out.payloadOffset = pnOffset + pnLength;
  // On failure the packet's bytes have already been changed and cannot be tried again; openPacket
  // therefore works on a copy.
  const int32_t plain = aead_->open(out.pn, packet.first(out.payloadOffset), packet.subspan(out.payloadOffset));
  if (plain < 0) return vutil::kErrQuicDecrypt;
  out.payloadLength = static_cast<size_t>(plain);
  return 0;
}

}  // namespace vnet::quic
