#include "platform/broadcast_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vutil::platform {

int openBroadcastSocket(const std::string& interfaceName, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  if (!interfaceName.empty() && interfaceName.size() < IFNAMSIZ) {
    // Best effort: without the privilege the socket still works, unpinned.
    (void)::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                       static_cast<socklen_t>(interfaceName.size() + 1));
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int sendDatagramFrom(int socket, const std::string& sourceAddress, const std::string& destination, uint16_t port,
                     const void* data, size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  in_pktinfo info{};
  if (::inet_pton(AF_INET, destination.c_str(), &to.sin_addr) != 1 ||
      ::inet_pton(AF_INET, sourceAddress.c_str(), &info.ipi_spec_dst) != 1) {
    errno = EINVAL;
    return -1;
  }
  iovec iov{const_cast<void*>(data), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(length) ? 0 : -1;
}

long receiveDatagram(int socket, void* buffer, size_t capacity, int timeoutMs, std::string* sender) {
  pollfd p{socket, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC reports the datagram's real length, so that the caller can
  // tell a datagram that did not fit from one that did.
  const ssize_t n = ::recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
  if (sender != nullptr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *sender = text;
  }
  return static_cast<long>(n);
}

}  // namespace vutil::platform
