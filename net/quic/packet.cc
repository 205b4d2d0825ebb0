/*
 * Translates between raw datagram bytes and packet headers in both directions, without using any
 * key. Decoding fills a DecodedPacket with views into the caller's datagram, which must therefore
 * outlive it, and returns the packet's size so that a caller can step to the next one. Writing a
 * long header takes two steps: writeLongHeader reserves a Length and returns its offset, and
 * patchLongHeaderLength fills it once the payload size is settled. The two packet-number helpers
 * belong together as well: one picks how many low bytes to send, the other rebuilds the full
 * number from them.
 */
#include "net/quic/packet.h"

#include <algorithm>

#include "foundation/result_codes.h"

namespace vnet::quic {

ConnectionId ConnectionId::of(ByteView from) {
  ConnectionId id;
  id.length = static_cast<uint8_t>(std::min(from.size(), kMaxConnectionIdLength));
  std::copy_n(from.begin(), id.length, id.bytes.begin());
  return id;
}

namespace {

// DCIL/SCIL and ODCIL nibbles carry length - 3, with 0 for an empty ID.
size_t nibbleLength(uint8_t nibble) { return nibble == 0 ? 0 : nibble + 3u; }
// Inverse of nibbleLength: 4 bytes give 1, 18 bytes give 15. Lengths 1 to 3 have no encoding (3
// would collide with the empty ID's 0), so the writers check encodableLength first.
uint8_t lengthNibble(size_t length) { return length == 0 ? 0 : static_cast<uint8_t>(length - 3); }
bool encodableLength(size_t length) { return length == 0 || (length >= 4 && length <= kMaxConnectionIdLength); }

// Both lengths share one byte ahead of the IDs: 0x50 means an 8-byte dcid and an empty scid. A
// nibble cannot say more than 18, so ConnectionId::of cuts nothing here.
bool readIds(WireReader& r, DecodedPacket& out) {
  uint8_t lengths = 0;
  ByteView dcid, scid;
  if (!r.u8(lengths) || !r.bytes(nibbleLength(lengths >> 4), dcid) || !r.bytes(nibbleLength(lengths & 0x0f), scid)) {
    return false;
  }
  out.dcid = ConnectionId::of(dcid);
  out.scid = ConnectionId::of(scid);
  return true;
}

}  // namespace

int32_t decodePacket(ByteView datagram, size_t shortDcidLength, DecodedPacket& out) {
  // Clears what an earlier call left, so that fields a packet type lacks read as empty. After an
  // error return, out may be partly filled.
  out = DecodedPacket{};
  WireReader r(datagram);
  uint8_t first = 0;
  if (!r.u8(first)) return vutil::kErrQuicTruncated;
  if ((first & 0x80) == 0) {
    // Short header: only our own connection IDs reach us, so their length
    // is known; the rest of the datagram is this packet.
    if ((first & 0x40) == 0) return vutil::kErrQuicMalformed;
    ByteView dcid;
    if (!r.bytes(shortDcidLength, dcid)) return vutil::kErrQuicTruncated;
    out.type = PacketType::kShort;
    out.dcid = ConnectionId::of(dcid);
    out.pnOffset = r.offset();
    // Four bytes for the longest packet number plus the 16-byte sample: with 8-byte IDs the
    // shortest accepted datagram has 1 + 8 + 20 = 29 bytes.
    if (datagram.size() < out.pnOffset + 4 + 16) return vutil::kErrQuicTruncated;
    out.octets = datagram;
    return static_cast<int32_t>(datagram.size());
  }
  if (!r.u32(out.version)) return vutil::kErrQuicTruncated;
  // Version 0 is settled before the 0x40 bit is tested, because that bit is not required in a
  // Version Negotiation.
  if (out.version == 0) {
    if (!readIds(r, out)) return vutil::kErrQuicTruncated;
    out.type = PacketType::kVersionNegotiation;
    out.versions = r.rest();
    if (out.versions.empty() || out.versions.size() % 4 != 0) return vutil::kErrQuicMalformed;
    out.octets = datagram;
    return static_cast<int32_t>(datagram.size());
  }
  if (out.version != kQuicVersionDraft18) return vutil::kErrQuicVersion;
  if ((first & 0x40) == 0) return vutil::kErrQuicMalformed;
  if (!readIds(r, out)) return vutil::kErrQuicTruncated;
  // Two bits give 0 to 3, which are exactly the four long-header types of the enum.
  out.type = static_cast<PacketType>((first >> 4) & 0x03);
  if (out.type == PacketType::kRetry) {
    ByteView odcid;
    if (!r.bytes(nibbleLength(first & 0x0f), odcid)) return vutil::kErrQuicTruncated;
    out.odcid = ConnectionId::of(odcid);
    out.token = r.rest();
    out.octets = datagram;
    return static_cast<int32_t>(datagram.size());
  }
  if (out.type == PacketType::kInitial) {
    uint64_t tokenLength = 0;
    if (!r.varint(tokenLength) || tokenLength > r.remaining() || !r.bytes(tokenLength, out.token)) {
      return vutil::kErrQuicTruncated;
    }
  }
  uint64_t length = 0;
  if (!r.varint(length)) return vutil::kErrQuicTruncated;
  out.pnOffset = r.offset();
  // The sample for header protection starts 4 bytes past the packet number's
  // offset and is 16 bytes long, so a shorter packet cannot be unprotected.
  if (length > r.remaining()) return vutil::kErrQuicTruncated;
  if (length < 4 + 16) return vutil::kErrQuicMalformed;
  // Cannot overflow, since length is at most what remains. With pnOffset 30 and length 100 in a
  // 1200-byte datagram the packet has 130 bytes, and 1070 are left for coalesced ones.
  const size_t total = out.pnOffset + length;
  out.octets = datagram.first(total);
  return static_cast<int32_t>(total);
}

bool versionNegotiationOffers(const DecodedPacket& packet, uint32_t version) {
  WireReader r(packet.versions);
  uint32_t offered = 0;
  while (r.u32(offered)) {
    if (offered == version) return true;
  }
  return false;
}

size_t packetNumberLength(uint64_t pn, int64_t largestAcked) {
  // With nothing acknowledged the distance counts from -1, so pn 0 gives 1. For pn 1000, 900
  // acknowledged gives 100 and one byte; 800 acknowledged gives 200 and two bytes.
  const uint64_t unacked = largestAcked < 0 ? pn + 1 : pn - static_cast<uint64_t>(largestAcked);
  // Twice the distance must fit, so that the peer's window covers it.
  if (unacked < (uint64_t{1} << 7)) return 1;
  if (unacked < (uint64_t{1} << 15)) return 2;
  if (unacked < (uint64_t{1} << 23)) return 3;
  return 4;
}

uint64_t decodePacketNumber(uint64_t expected, uint64_t truncated, size_t length) {
  const uint64_t window = uint64_t{1} << (8 * length);
  const uint64_t half = window / 2;
  const uint64_t mask = window - 1;
  // Splices the received low bits into expected; the result may be a window off. Expected 1000 and
  // the byte 0x05 give 773, and as 773 + 128 <= 1000 the answer is 773 + 256 = 1029.
  const uint64_t candidate = (expected & ~mask) | truncated;
  // The second condition keeps the result below 2^62, the end of QUIC's number range; the one on
  // the next line keeps the subtraction from wrapping below zero.
  if (candidate + half <= expected && candidate < (uint64_t{1} << 62) - window) return candidate + window;
  if (candidate > expected + half && candidate >= window) return candidate - window;
  return candidate;
}

namespace {

void writePacketNumber(WireWriter& w, uint64_t pn, size_t pnLength) {
  for (size_t i = 0; i < pnLength; ++i) w.u8(static_cast<uint8_t>(pn >> (8 * (pnLength - 1 - i))));
}

}  // namespace

size_t writeLongHeader(WireWriter& w, PacketType type, uint32_t version, const ConnectionId& dcid,
                       const ConnectionId& scid, ByteView token, uint64_t pn, size_t pnLength) {
  if (type != PacketType::kInitial && type != PacketType::kZeroRtt && type != PacketType::kHandshake) return 0;
  if (pnLength < 1 || pnLength > 4 || !encodableLength(dcid.length) || !encodableLength(scid.length)) return 0;
  // The low two bits hold pnLength - 1, which unprotect reads back. An Initial with a 2-byte
  // number starts with 0xc1, a Handshake with 0xe1.
  w.u8(static_cast<uint8_t>(0xc0 | (static_cast<uint8_t>(type) << 4) | (pnLength - 1)));
  w.u32(version);
  w.u8(static_cast<uint8_t>((lengthNibble(dcid.length) << 4) | lengthNibble(scid.length)));
  w.bytes(dcid.view());
  w.bytes(scid.view());
  if (type == PacketType::kInitial) {
    w.varint(token.size());
    w.bytes(token);
  }
  const size_t lengthOffset = w.offset();
  // Two bytes whatever the final value, so that patching it later moves nothing behind it.
  w.varintOfSize(0, 2);
  writePacketNumber(w, pn, pnLength);
  return w.ok() ? lengthOffset : 0;
}

bool patchLongHeaderLength(std::span<uint8_t> packet, size_t lengthOffset, size_t lengthValue) {
  // A 2-byte varint has 14 bits for the value, hence 16383 at most.
  if (lengthOffset + 2 > packet.size() || lengthValue >= 16384) return false;
  WireWriter w(packet.subspan(lengthOffset, 2));
  w.varintOfSize(lengthValue, 2);
  return w.ok();
}

size_t writeShortHeader(WireWriter& w, const ConnectionId& dcid, bool keyPhase, uint64_t pn, size_t pnLength) {
  if (pnLength < 1 || pnLength > 4) return 0;
  w.u8(static_cast<uint8_t>(0x40 | (keyPhase ? 0x04 : 0) | (pnLength - 1)));
  w.bytes(dcid.view());
  const size_t pnOffset = w.offset();
  writePacketNumber(w, pn, pnLength);
  return w.ok() ? pnOffset : 0;
}

bool writeVersionNegotiation(WireWriter& w, const ConnectionId& dcid, const ConnectionId& scid,
                             std::span<const uint32_t> versions) {
  if (!encodableLength(dcid.length) || !encodableLength(scid.length) || versions.empty()) return false;
  w.u8(0x80);
  w.u32(0);
  w.u8(static_cast<uint8_t>((lengthNibble(dcid.length) << 4) | lengthNibble(scid.length)));
  w.bytes(dcid.view());
  w.bytes(scid.view());
  for (uint32_t v : versions) w.u32(v);
  return w.ok();
}

bool writeRetry(WireWriter& w, uint32_t version, const ConnectionId& dcid, const ConnectionId& scid,
                const ConnectionId& odcid, ByteView token) {
  if (!encodableLength(dcid.length) || !encodableLength(scid.length) || !encodableLength(odcid.length)) return false;
  // Here the low nibble holds the odcid's length instead of a packet-number length: 8 bytes give
  // 0xf5.
  w.u8(static_cast<uint8_t>(0xf0 | lengthNibble(odcid.length)));
  w.u32(version);
  w.u8(static_cast<uint8_t>((lengthNibble(dcid.length) << 4) | lengthNibble(scid.length)));
  w.bytes(dcid.view());
  w.bytes(scid.view());
  w.bytes(odcid.view());
  // The token has no length of its own and runs to the datagram's end, so nothing may follow it.
  w.bytes(token);
  return w.ok();
}

}  // namespace vnet::quic
