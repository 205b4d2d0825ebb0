// QUIC draft-18 packet headers: the long header (0b11TTRRPP, version,
// DCIL/SCIL nibbles, connection IDs, the Initial token, a Length field and
// the packet number), the short header (0b01SRRKPP), Version Negotiation and
// the draft-18 Retry (which carries the original destination connection ID),
// and packet-number encoding against the largest acknowledged number.
//
// decodePacket only splits a datagram and reads what is readable before
// header protection is removed; the packet number and the low bits of the
// first byte are read after unprotection (packet_protection.h).
//
// Pure functions over caller-owned bytes; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "net/quic/wire.h"

namespace vnet::quic {

inline constexpr uint32_t kQuicVersionDraft18 = 0xff000012;
inline constexpr size_t kMaxConnectionIdLength = 18;
inline constexpr size_t kMaxPacketSize = 1280;

enum class PacketType : uint8_t { kInitial = 0, kZeroRtt = 1, kHandshake = 2, kRetry = 3, kShort, kVersionNegotiation };

struct ConnectionId {
  std::array<uint8_t, kMaxConnectionIdLength> bytes{};
  uint8_t length = 0;

  ByteView view() const { return ByteView(bytes.data(), length); }
  static ConnectionId of(ByteView from);  // truncated to 18 bytes
  friend bool operator==(const ConnectionId& a, const ConnectionId& b) {
    return a.length == b.length && std::equal(a.bytes.begin(), a.bytes.begin() + a.length, b.bytes.begin());
  }
};

// One packet of a datagram, as views into the datagram.
struct DecodedPacket {
  PacketType type = PacketType::kShort;
  uint32_t version = 0;
  ConnectionId dcid;
  ConnectionId scid;
  ByteView token;       // Initial: the token; Retry: the retry token
  ConnectionId odcid;   // Retry only
  ByteView versions;    // Version Negotiation: 4 bytes per version
  ByteView octets;      // the whole packet (still protected)
  size_t pnOffset = 0;  // where the (protected) packet number begins
};

// Decodes the packet at the start of datagram. shortDcidLength is the
// length of our own connection IDs, which short headers do not carry.
// Returns the packet's length in bytes (the rest of the datagram may hold
// coalesced packets), or kErrQuicTruncated / kErrQuicMalformed /
// kErrQuicVersion (a long header of another version that is not a Version
// Negotiation).
int32_t decodePacket(ByteView datagram, size_t shortDcidLength, DecodedPacket& out);

// The versions a Version Negotiation packet lists.
bool versionNegotiationOffers(const DecodedPacket& packet, uint32_t version);

// Packet-number length (1 to 4 bytes) that lets the peer recover pn when
// largestAcked (or -1 for none) is the largest it has acknowledged.
size_t packetNumberLength(uint64_t pn, int64_t largestAcked);
// The full packet number nearest to expected (largest received + 1) whose
// low 8 * length bits are truncated.
uint64_t decodePacketNumber(uint64_t expected, uint64_t truncated, size_t length);

// Writes a long header of type (Initial, 0-RTT or Handshake) up to and
// including the packet number, with a 2-byte Length placeholder. Returns the
// offset of the Length field, or 0 when the writer has no room; the packet
// number begins 2 bytes after it.
size_t writeLongHeader(WireWriter& w, PacketType type, uint32_t version, const ConnectionId& dcid,
                       const ConnectionId& scid, ByteView token, uint64_t pn, size_t pnLength);
// Fills in the Length (packet number + payload, 2 bytes) once the packet is
// complete; false when it exceeds what 2 bytes hold.
bool patchLongHeaderLength(std::span<uint8_t> packet, size_t lengthOffset, size_t lengthValue);
// Writes a short header; returns the packet number's offset (0: no room).
size_t writeShortHeader(WireWriter& w, const ConnectionId& dcid, bool keyPhase, uint64_t pn, size_t pnLength);
// Writes a whole Version Negotiation or draft-18 Retry packet.
bool writeVersionNegotiation(WireWriter& w, const ConnectionId& dcid, const ConnectionId& scid,
                             std::span<const uint32_t> versions);
bool writeRetry(WireWriter& w, uint32_t version, const ConnectionId& dcid, const ConnectionId& scid,
                const ConnectionId& odcid, ByteView token);

}  // namespace vnet::quic
