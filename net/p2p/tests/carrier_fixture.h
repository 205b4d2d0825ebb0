// Loopback pieces shared by the punch carriers' tests: a bound UDP socket
// standing for a punched one, a datagram sent from a given socket, and the
// process's descriptor count.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "foundation/system_buffer.h"
#include "net/p2p/tests/punch_fixture.h"
#include "tests/support/test_support.h"

namespace vnet::p2p::test {

// A UDP socket on 127.0.0.1 with a port of the system's choice.
inline int boundLoopbackUdp(int* port) {
  const int fd = boundUdpSocket("127.0.0.1", port);
  EXPECT_GE(fd, 0);
  return fd;
}

// payload to 127.0.0.1:port from fd; whether all of it left.
inline bool sendFrom(int fd, const std::string& payload, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(payload.size());
}

// The block as the address phases leave it for a punch on loopback from
// ownFd (bound to ownPort) to a device on devicePort: public ports other
// than the private ones, so no second socket is opened.
inline void setLoopbackPunch(StunProtocolVar& var, const std::string& syn, int ownFd, int ownPort, int devicePort) {
  var.synPayload = syn;
  var.socketFd.Reset(ownFd);
  var.localPrivateIp = "127.0.0.1";
  var.localPrivatePort = ownPort;
  var.localPublicIp = "203.0.113.10";
  var.localPublicPort = ownPort == 65535 ? ownPort - 1 : ownPort + 1;
  var.peerPublicIp = "127.0.0.1";
  var.peerPublicPort = devicePort;
  var.peerPrivateIp = "127.0.0.9";
  var.peerPrivatePort = devicePort == 65535 ? 9 : devicePort + 1;
}

// Whether buffer comes to hold exactly count bytes, byte i being i % 251
// (the devices' numbered stream), within timeoutMs.
inline bool holdsNumberedBytes(vutil::container::SystemBuffer& buffer, size_t count, int timeoutMs = 15000) {
  if (!zeltest::waitFor([&] { return static_cast<size_t>(buffer.Size()) >= count; }, timeoutMs)) return false;
  std::string bytes(count, '\0');
  if (buffer.Peek(0, static_cast<int>(count), bytes.data()).has_value()) return false;
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<uint8_t>(bytes[i]) != i % 251) return false;
  }
  return static_cast<size_t>(buffer.Size()) == count;
}

// Whether the count comes down to before at most: transports' threads may
// let descriptors go a little after their close (those of earlier runs
// too, so a loaded run can end below before); only a count above is a leak.
inline bool noMoreDescriptorsThan(long before) {
  const bool settled = zeltest::waitFor([&] { return zeltest::openDescriptorCount() <= before; });
  if (!settled) ADD_FAILURE() << "after " << zeltest::openDescriptorCount() << ", before " << before;
  return settled;
}

}  // namespace vnet::p2p::test
