// UdtPeerTracker: tells when a packet really came from the peer of a UDT
// connection, for judging a silent peer.
//
// UDT's public counters (perfmon) count data, ACK and NAK packets only, so a
// peer that is alive but has nothing to send (it sends keep-alives) looks
// exactly like a vanished one through them. UDT stamps every packet it
// receives from the peer, its keep-alives included, but it also moves that
// stamp on its own: each time its expiry timer fires (and that timer backs
// off) and when a send finds its buffer empty. A real arrival is the only
// writer that also sets UDT's expiry count back to 1 (it writes the count
// before the stamp; the timer raises the count before it writes the stamp),
// so a new stamp seen together with a count of 1, outside one of our own
// sends, is a packet from the peer. Both fields are private to UDT; the
// network layer links the static UDT archive (one UDT state in the process)
// and reaches them through the explicit-instantiation access rule of C++,
// without patching UDT.
//
// Threads: Poll on the connection's runner thread only; BeginSend/EndSend
// from any thread, around each UDT send on the socket.
#pragma once

#include <atomic>
#include <cstdint>

namespace vnet::aio {

class UdtPeerTracker {
 public:
  enum PollResult { kUnknownSocket = -1, kNothingNew = 0, kArrived = 1 };

  // Forgets what was seen: a new UDT socket starts.
  void Reset() { lastStamp_ = 0; }
  // Whether a packet from the peer arrived since the last call. A socket
  // UDT does not know (never started, closed or collected) is answered
  // kUnknownSocket.
  PollResult Poll(int udtSocket);

  // Sends on one socket are serialised by the client's instance mutex.
  void BeginSend(int udtSocket);
  void EndSend(int udtSocket);

 private:
  uint64_t lastStamp_ = 0;  // runner thread only
  std::atomic<int> sendsInFlight_{0};
  // UDT's stamp right after our latest send: our own, not the peer's.
  std::atomic<uint64_t> ownStamp_{0};
  std::atomic<uint64_t> stampBeforeSend_{0};
};

// Whether UDT still serves udtSocket.
bool udtSocketKnown(int udtSocket);

// True when the last packet from the peer, heard at lastHeardMs of
// vutil::steadyClockMs(), is more than ms milliseconds old.
bool udtPeerSilent(int64_t lastHeardMs, int64_t ms);

}  // namespace vnet::aio
