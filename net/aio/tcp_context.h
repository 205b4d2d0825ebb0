// TCPContext: the network side of one TCP (or TLS) client: its libevent
// bufferevent, the connect and name-lookup timers and the read bookkeeping.
//
// Owned by the TCP manager's registry and by the callbacks running with it.
// Its fields are serialised by the instance mutex of its client: user
// operations hold it, and every event callback of the TCP manager takes it
// before touching the context (state and runnerIndex are atomic anyway).
// Destruction may happen on any thread, including the runner's inside a
// callback of its own bufferevent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/result.h"
#include "net/aio/instance.h"

struct bufferevent;
struct event;

namespace vnet::aio {

struct TCPContext : InstanceContext {
  TCPContext() = default;
  // Frees the bufferevent (closing its socket) and the timers with
  // finalisation (a callback already running completes first).
  ~TCPContext() override;

  // Copies up to length bytes from the front of the input without removing
  // them; kErrReceiveFailed when the copy fails.
  vutil::Result<int> OnRead(char* buffer, int length) override;
  // Disables reading and writing and takes the timers out of the loop,
  // under the instance mutex (the runner's callbacks change them under it),
  // so a callback running meanwhile completes first.
  void Stop(bool block) override;
  // Frees the bufferevent and the timers.
  void Release() override;

  // The socket's descriptor, also beneath a TLS filter; -1 without one.
  int Descriptor() const;

  // The connection; during TLS the filter that owns the socket bufferevent.
  bufferevent* bufferEvent = nullptr;
  // One-shot timer of a connection attempt and of a TLS handshake.
  event* connectTimer = nullptr;
  // One-shot timer of a pending name lookup.
  event* lookupTimer = nullptr;
  // Bytes left in the input after the last delivery: a larger input at the
  // next delivery means new bytes arrived, which restarts the stall clock.
  size_t heldBytes = 0;
  // Bytes OnRead has copied out of the input so far: what the read path
  // costs, held by tests against the bytes it delivered.
  uint64_t copiedBytes = 0;

 private:
  // The body of Stop, with the mutex held or the instance gone.
  void StopEvents();
};

}  // namespace vnet::aio
