#include "net/p2p/stun/punch_ttl.h"

#include <netinet/in.h>

#include "foundation/result_codes.h"

namespace vnet::p2p {

int32_t readTtl(vnet::aio::UDPClient& client, int32_t* ttl) {
  int value = 0;
  int length = sizeof value;
  const int r = client.GetSockOpt(IPPROTO_IP, IP_TTL, reinterpret_cast<char*>(&value), &length);
  if (r != vutil::kOk) return r;
  *ttl = value;
  return vutil::kOk;
}

int32_t writeTtl(vnet::aio::UDPClient& client, int32_t ttl) {
  const int value = ttl;
  return client.SetSockOpt(IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&value), sizeof value);
}

int32_t sendWithTtl(vnet::aio::UDPClient& client, int32_t ttl, std::string_view packet, int32_t count,
                    int32_t* normalTtl) {
  int32_t previous = 0;
  int32_t r = readTtl(client, &previous);
  if (r != vutil::kOk) return r;
  if (normalTtl != nullptr && *normalTtl < 1) *normalTtl = previous;
  r = writeTtl(client, ttl);
  if (r != vutil::kOk) return r;
  int32_t first = vutil::kOk;
  for (int32_t i = 0; i < count; ++i) {
    const vutil::Result<int> sent = client.Send(packet.data(), static_cast<int>(packet.size()));
    if (!sent.ok() && first == vutil::kOk) first = sent.error();
  }
  const int32_t restored = writeTtl(client, previous);
  return first != vutil::kOk ? first : restored;
}

}  // namespace vnet::p2p
