/*
 * Translates errno values into the network code's fixed numbers with a stateless switch, which
 * lastSocketError applies to the calling thread's errno.
 */
#include "platform/socket_error.h"

#include <cerrno>

namespace vutil::platform {

int mapSocketError(int errnoValue) {
  // EWOULDBLOCK equals EAGAIN on Linux, but not on every POSIX system.
  if (errnoValue == EAGAIN || errnoValue == EWOULDBLOCK) return kSocketErrorWouldBlock;
  // EAGAIN and EWOULDBLOCK are tested before the switch because two case labels of equal value
  // would not compile.
  switch (errnoValue) {
    case EINPROGRESS:
    case EALREADY:
      return kSocketErrorInProgress;
    case EMSGSIZE:
      return kSocketErrorMessageSize;
    case ENETDOWN:
      return kSocketErrorNetworkDown;
    case ENETUNREACH:
      return kSocketErrorNetworkUnreachable;
    case ENETRESET:
      return kSocketErrorNetworkReset;
    case ECONNABORTED:
      return kSocketErrorConnectionAborted;
    case ECONNRESET:
      return kSocketErrorConnectionReset;
    case ETIMEDOUT:
      return kSocketErrorTimedOut;
    case ECONNREFUSED:
      return kSocketErrorConnectionRefused;
    default:
      // A result may thus still be a plain errno: EPIPE comes back as EPIPE.
      return errnoValue;
  }
}

int lastSocketError() { return mapSocketError(errno); }

}  // namespace vutil::platform
