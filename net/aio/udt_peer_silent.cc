#include "net/aio/udt_peer_silent.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <udt/udt.h>

#include <cerrno>

#include "foundation/clock.h"

namespace vnet::aio {

namespace {

// 1: the stamp of the last datagram read; 0: none read since stamping
// began; -1: not a socket that can be stamped.
int readStamp(int socket, timeval* stamp) {
  if (socket < 0) return -1;
  if (::ioctl(socket, SIOCGSTAMP, stamp) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

bool UdtPeerTracker::Reset(int carrierSocket) {
  last_ = {};
  // The first ask starts the stamping; a datagram UDT already read before
  // it leaves a stamp that counts as seen.
  return readStamp(carrierSocket, &last_) >= 0;
}

UdtPeerTracker::PollResult UdtPeerTracker::Poll(int carrierSocket) {
  timeval stamp = {};
  const int read = readStamp(carrierSocket, &stamp);
  if (read < 0) return kNoSocket;
  if (read == 0 || (stamp.tv_sec == last_.tv_sec && stamp.tv_usec == last_.tv_usec)) return kNothingNew;
  last_ = stamp;
  return kArrived;
}

bool udtSocketKnown(int udtSocket) {
  if (udtSocket < 0) return false;
  const UDTSTATUS state = UDT::getsockstate(udtSocket);
  return state != NONEXIST && state != CLOSED;
}

bool udtPeerSilent(int64_t lastHeardMs, int64_t ms) { return vutil::steadyClockMs() - lastHeardMs > ms; }

}  // namespace vnet::aio
