#include "net/p2p/nat/icmp_packet.h"

namespace vnet::p2p {

uint16_t internetChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1]) << 8;
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, kIcmpEchoSize> buildIcmpEcho(uint16_t identifier, uint16_t sequence, uint32_t sendTimeMs) {
  std::array<uint8_t, kIcmpEchoSize> echo{8, 0, 0, 0};
  echo[4] = static_cast<uint8_t>(identifier);
  echo[5] = static_cast<uint8_t>(identifier >> 8);
  echo[6] = static_cast<uint8_t>(sequence);
  echo[7] = static_cast<uint8_t>(sequence >> 8);
  for (int i = 0; i < 4; ++i) echo[8 + i] = static_cast<uint8_t>(sendTimeMs >> (8 * i));
  const uint16_t checksum = internetChecksum(echo.data(), echo.size());
  echo[2] = static_cast<uint8_t>(checksum >> 8);
  echo[3] = static_cast<uint8_t>(checksum);
  return echo;
}

bool readIcmpReply(const uint8_t* data, size_t length, IcmpReply* reply) {
  if (length < 20 || data[0] >> 4 != 4) return false;
  const size_t headerLength = static_cast<size_t>(data[0] & 0x0F) * 4;
  if (headerLength < 20 || length < headerLength + kIcmpEchoSize) return false;
  const uint8_t* icmp = data + headerLength;
  reply->ttl = data[8];
  reply->protocol = data[9];
  reply->type = icmp[0];
  reply->identifier = static_cast<uint16_t>(icmp[4] | icmp[5] << 8);
  reply->sequence = static_cast<uint16_t>(icmp[6] | icmp[7] << 8);
  reply->sendTimeMs = static_cast<uint32_t>(icmp[8]) | static_cast<uint32_t>(icmp[9]) << 8 |
                      static_cast<uint32_t>(icmp[10]) << 16 | static_cast<uint32_t>(icmp[11]) << 24;
  return true;
}

int hopsFromTtl(uint8_t ttl) {
  if (ttl <= 32) return 32 - ttl;
  if (ttl <= 64) return 64 - ttl;
  if (ttl <= 128) return 128 - ttl;
  return 255 - ttl;
}

}  // namespace vnet::p2p
