// The far side of a multicast pipe in the namespace lab: a UDP socket in one
// namespace of a chain, joined to the group on that namespace's address.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/support/nat_lab.h"

namespace vnet::p2p::test {

// The joined socket, whose reads give up after wait; -1 (with the failure
// recorded) when a step failed.
inline int joinedReceiver(zeltest::NetnsChain& chain, int ns, const char* group, int port, timeval wait) {
  int receiver = -1;
  const bool ran = chain.RunIn(ns, [&] {
    receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    const int one = 1;
    setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ip_mreq membership{};
    inet_pton(AF_INET, group, &membership.imr_multiaddr);
    inet_pton(AF_INET, chain.Address(ns).c_str(), &membership.imr_interface);
    ASSERT_EQ(setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)), 0);
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  });
  EXPECT_TRUE(ran);
  return receiver;
}

}  // namespace vnet::p2p::test
