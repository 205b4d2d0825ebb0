// UDPContext: the network side of one UDPClient (its socket, its libevent
// events and its queue of datagrams waiting for the socket), owned by
// UDPManager's registry.
//
// Threads: readEvent and readTimer are created, replaced and freed under the
// client's instance mutex (or by the frame's Stop/Release, which run when
// no user operation does); the read path (OnRead, lastRead) runs on the
// runner thread. pendingMutex guards the send queue and sendRetryTimer; it
// is taken after the instance mutex, never before.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <deque>
#include <string>

#include "foundation/mutex.h"
#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/instance.h"

namespace vnet::aio {

// A datagram waiting for the socket, with the destination it was sent to.
struct PendingDatagram {
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  std::string bytes;
};

class UDPContext : public InstanceContext {
 public:
  // The largest UDP payload over IPv4; every read offers this much room.
  static constexpr int kMaxDatagram = 65507;
  // Most bytes the send queue holds (as the pending buffer's limit).
  static constexpr size_t kPendingLimitBytes = 8388608;

  // What the last OnRead did, for the read loop.
  enum class ReadOutcome { kNone, kDelivered, kDropped };

  UDPContext() = default;
  // Frees the three events with finalisation and drops the queue; the base
  // destructor closes the socket it still holds.
  ~UDPContext() override;

  // Receives one datagram into buffer: its length, 0 when it was dropped
  // (refused source, larger than length) with lastRead telling which, or
  // kErrWouldBlock when the socket has nothing more; kErrReceiveFailed (also reported to the
  // client) for any other receive failure.
  vutil::Result<int> OnRead(char* buffer, int length) override;
  void Stop(bool block) override;
  void Release() override;

  event* readEvent = nullptr;
  event* readTimer = nullptr;
  ReadOutcome lastRead = ReadOutcome::kNone;  // runner thread only

  vutil::Mutex pendingMutex;
  event* sendRetryTimer ZEL_GUARDED_BY(pendingMutex) = nullptr;
  std::deque<PendingDatagram> pendingSend ZEL_GUARDED_BY(pendingMutex);
  size_t pendingBytes ZEL_GUARDED_BY(pendingMutex) = 0;
};

}  // namespace vnet::aio
