// UDTContext: the network side of one UDTClient (udt_client.h), owned by
// UDTManager's registry and by any poll or timer callback running with it.
//
// It holds the UDP socket until the connect (socket), the UDT socket
// (udtSocket), the 10 ms poll event and the two one-shot timers, and the
// bytes a delivery offered that the user did not consume yet.
//
// Sockets: at the connect UDT is handed a dup() of the UDP socket, because
// UDT closes the descriptor it was bound to when its socket goes. The
// original moves from socket to carrierSocket, where the poll watches it and
// the context closes it when it ends, so that closing the client closes
// exactly what the client owns and nothing else.
//
// Threads: fieldsMutex guards the fields marked so. It is a leaf lock: taken
// after an instance mutex, never held while calling out of the transport or
// while waiting for a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/aio/instance.h"
#include "net/aio/udt_peer_silent.h"

namespace vnet::aio {

struct UDTContext : InstanceContext {
  UDTContext() = default;
  // Frees the three events with finalisation, closes udtSocket with UDT,
  // closes carrierSocket, then the base closes socket if it still holds one.
  ~UDTContext() override;

  // Offers the bytes kept from earlier deliveries first, then what UDT has,
  // up to length in all. A UDT receive with nothing queued gives 0; any
  // other UDT failure kErrReceiveFailed; without a live client kErrNoTransport.
  vutil::Result<int> OnRead(char* buffer, int length) override;
  void Stop(bool block) override;
  void Release() override;

  // Drops the first count bytes of the kept ones: what the user consumed of
  // the last delivery.
  void DropConsumed(int count);
  // Bytes UDT handed over since the last call, and resets the count.
  int TakeFreshBytes();

  std::atomic<int> udtSocket{-1};

  vutil::Mutex fieldsMutex;
  event* socketEvent ZEL_GUARDED_BY(fieldsMutex) = nullptr;
  event* connectTimer ZEL_GUARDED_BY(fieldsMutex) = nullptr;
  event* readTimer ZEL_GUARDED_BY(fieldsMutex) = nullptr;
  // The UDP socket after the connect (UDT reads its dup).
  int carrierSocket ZEL_GUARDED_BY(fieldsMutex) = -1;
  // Offered, not yet consumed; at most one delivery's worth.
  std::string kept ZEL_GUARDED_BY(fieldsMutex);
  int freshBytes ZEL_GUARDED_BY(fieldsMutex) = 0;
  // A read failure was reported: the poll stops reading.
  bool readFailed ZEL_GUARDED_BY(fieldsMutex) = false;
  // The socket is one another UDT connection of the process runs on: the
  // connect joins that connection's multiplexer instead of making one.
  bool joinsMultiplexer ZEL_GUARDED_BY(fieldsMutex) = false;

  // Sees every packet UDT reads off the carrier socket; see its header.
  UdtPeerTracker peerTracker;

  // Runner thread only (poll and timers).
  int64_t lastPacketsReceived = 0;
  // vutil::steadyClockMs() when a packet last came from the peer: what the
  // read time-out and the silent-peer judgement go by.
  int64_t lastHeardMs = 0;
  int64_t armedReadTimeoutMs = 0;
};

}  // namespace vnet::aio
