// What the stage files of StunProtocol share beside the class: the usual
// socket TTL the process learns once, and two small socket helpers.
//
// Threads: the pipe-manager thread, as StunProtocol's stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/udp_client.h"

namespace vnet::p2p::stun_shared {

// The socket's usual TTL, learnt from the first punch socket; below 1 while
// unknown. Atomic because tests run more than one pipe-manager thread in a
// process.
std::atomic<int32_t>& normalTtl();
// The learnt TTL, or kFallbackNormalTtl while none is.
int32_t normalTtlOrFallback();
// The dotted IPv4 address in network order, as the punch log keeps it; 0
// for anything else.
uint32_t ipv4NetworkOrder(const std::string& text);
// Drops the client's callbacks and closes it; a null client is left alone.
void closeClient(std::shared_ptr<vnet::aio::UDPClient>& client);

}  // namespace vnet::p2p::stun_shared
