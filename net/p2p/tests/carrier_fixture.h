// Loopback pieces shared by the punch carriers' tests: a bound UDP socket
// standing for a punched one, a datagram sent from a given socket, and the
// process's descriptor count.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace vnet::p2p::test {

// A UDP socket on 127.0.0.1 with a port of the system's choice.
inline int boundLoopbackUdp(int* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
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

// Descriptors the process holds now.
inline long openDescriptors() {
  std::error_code error;
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd", error),
                       std::filesystem::directory_iterator());
}

}  // namespace vnet::p2p::test
