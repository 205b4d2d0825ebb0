// UdtPeerTracker: tells when a packet reached a UDT connection, for judging
// a silent peer.
//
// UDT's public counters (perfmon) count data, ACK and NAK packets only, so a
// peer that is alive but has nothing to send (it sends keep-alives) looks
// exactly like a vanished one through them. What does see every packet is
// the UDP socket itself: UDT reads the connection's packets, keep-alives
// included, from a dup() of our carrier socket, and the kernel keeps, per
// socket, the receive time of the last datagram read from it (SIOCGSTAMP,
// which it starts keeping once first asked). So a new stamp on the carrier
// socket means UDT took a packet off the wire; our own sends never move it.
// Nothing here reaches into UDT: the carrier is our own descriptor, open for
// as long as the context lives.
//
// Any datagram that reaches the carrier's port counts, as UDT itself takes
// packets on that port from any address.
//
// Threads: the connection's runner thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace vnet::aio {

class UdtPeerTracker {
 public:
  enum PollResult { kNoSocket = -1, kNothingNew = 0, kArrived = 1 };

  // Starts watching carrierSocket from now on: forgets what was seen and has
  // the kernel keep its receive stamp. False when the socket cannot be
  // stamped.
  bool Reset(int carrierSocket);
  // Whether a datagram was read from the socket since the last call.
  PollResult Poll(int carrierSocket);

 private:
  timeval last_ = {};
};

// Whether UDT still serves udtSocket (by its public state).
bool udtSocketKnown(int udtSocket);

// True when the last packet from the peer, heard at lastHeardMs of
// vutil::steadyClockMs(), is more than ms milliseconds old.
bool udtPeerSilent(int64_t lastHeardMs, int64_t ms);

}  // namespace vnet::aio
