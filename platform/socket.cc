#include "platform/socket.h"

#include <fcntl.h>
#include <unistd.h>

namespace vutil::platform {

void closeSocket(int& socket) {
  if (socket < 0) return;
  // The descriptor is gone after close even when it reports EINTR, so it is
  // never closed twice.
  ::close(socket);
  socket = kInvalidSocket;
}

int setNonBlocking(int socket, int on) {
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return -1;
  int wanted = on != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted == flags) return 0;
  return ::fcntl(socket, F_SETFL, wanted) < 0 ? -1 : 0;
}

}  // namespace vutil::platform
