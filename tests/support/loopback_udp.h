// A UDP socket bound to 127.0.0.1 on a port of the system's choice, for
// programs without GoogleTest (benchmarks) that hand sockets to the
// datagram transports; and the same for any socket type.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeltest {

// A socket of type (SOCK_DGRAM, SOCK_STREAM) bound to 127.0.0.1, with its
// port in *port; -1 when none could be bound.
inline int loopbackBoundSocket(int type, int* port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// The descriptor, with its port in *port; -1 when none could be bound.
inline int loopbackUdpSocket(int* port) { return loopbackBoundSocket(SOCK_DGRAM, port); }

}  // namespace zeltest
