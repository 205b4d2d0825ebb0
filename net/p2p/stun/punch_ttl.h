// Punch sends with a TTL of their own. A drilling SYN must die between our
// NAT and the peer's (it only opens our mapping), and a socket that keeps a
// low TTL afterwards would never reach the peer again, so every such send
// puts the socket's TTL back, whatever happened to the datagrams.
//
// Thread safety: the pipe-manager thread; the client's own rules apply.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/aio/udp_client.h"

namespace vnet::p2p {

// Sends packet count times to the client's destination with IP TTL ttl,
// then restores the TTL the socket had. *normalTtl, when below 1, takes
// that TTL (the process learns the usual TTL from the first punch socket).
// 0, or the first failing code: reading or setting the TTL (nothing sent),
// or a send (the rest are still tried, and the TTL is restored). A datagram
// the client had to queue leaves later with the restored TTL; punch sends
// are few and small, so that only happens when the socket buffer is full.
int32_t sendWithTtl(vnet::aio::UDPClient& client, int32_t ttl, std::string_view packet, int32_t count,
                    int32_t* normalTtl);

// The socket's IP TTL into *ttl; the client's code on failure.
int32_t readTtl(vnet::aio::UDPClient& client, int32_t* ttl);
int32_t writeTtl(vnet::aio::UDPClient& client, int32_t ttl);

}  // namespace vnet::p2p
