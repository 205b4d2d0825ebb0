// The echo request the TTL probe sends and the reader of what comes back,
// kept apart from the socket and the threads so that a table of cases
// covers them.
//
// Identifier, sequence and send time travel least significant byte first,
// as the probe's peers have always seen them; the send time is the low 32
// bits of wall-clock milliseconds.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vnet::p2p {

inline constexpr size_t kIcmpEchoSize = 12;

// The Internet checksum (RFC 1071) of length bytes.
uint16_t internetChecksum(const uint8_t* data, size_t length);

std::array<uint8_t, kIcmpEchoSize> buildIcmpEcho(uint16_t identifier, uint16_t sequence, uint32_t sendTimeMs);

// What the probe reads of one received IPv4 packet. The ICMP message starts
// after the header's own length (IHL x 4), so options do not shift it.
struct IcmpReply {
  uint8_t ttl = 0;
  uint8_t protocol = 0;
  uint8_t type = 0;
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  uint32_t sendTimeMs = 0;

  bool IsEchoReply() const { return protocol == 1 && type == 0; }
};

// False (and *reply untouched) for a packet that is not IPv4, whose header
// length is below 20 or beyond the packet, or that ends before the 12 bytes
// of an echo message after the header.
bool readIcmpReply(const uint8_t* data, size_t length, IcmpReply* reply);

// The hop count a reply's TTL byte implies: the distance below the nearest
// initial TTL of 32, 64, 128 or 255.
int hopsFromTtl(uint8_t ttl);

}  // namespace vnet::p2p
