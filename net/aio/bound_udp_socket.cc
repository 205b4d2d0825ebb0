/*
 * Creates, binds and tunes one UDP socket and gives it to the caller, who then owns the
 * descriptor; *fd is written only on success.
 */
#include "net/aio/bound_udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "platform/socket.h"

namespace vnet::aio {
namespace {
constexpr const char* kTag = "AIO";
constexpr int kUdpSocketBufferBytes = 524288;
}  // namespace

int openBoundUdpSocket(int localPort, int* fd) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) return vutil::kErrTransportSetup;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(localPort));
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    vutil::platform::closeSocket(s);
    return vutil::kErrBindFailed;
  }
  // Buffer sizes are best effort: a refused one is logged, and the socket is still returned with
  // whatever size the kernel gave it.
  for (int option : {SO_RCVBUF, SO_SNDBUF}) {
    int size = kUdpSocketBufferBytes;
    if (setsockopt(s, SOL_SOCKET, option, &size, sizeof size) != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "setsockopt failed, fd: %d\n", s);
    }
  }
  vutil::platform::setNonBlocking(s, 1);
  *fd = s;
  return vutil::kOk;
}

}  // namespace vnet::aio
