#include "net/aio/tcp_context.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include "foundation/result_codes.h"

namespace vnet::aio {

TCPContext::~TCPContext() {
  if (bufferEvent != nullptr) {
    bufferevent_free(bufferEvent);
    bufferEvent = nullptr;
  }
  FreeEventFinalized(connectTimer);
  FreeEventFinalized(lookupTimer);
}

vutil::Result<int> TCPContext::OnRead(char* buffer, int length) {
  using R = vutil::Result<int>;
  if (bufferEvent == nullptr || buffer == nullptr || length < 0) return R::Error(vutil::kErrReceiveFailed);
  ev_ssize_t copied = evbuffer_copyout(bufferevent_get_input(bufferEvent), buffer, static_cast<size_t>(length));
  if (copied < 0) return R::Error(vutil::kErrReceiveFailed);
  copiedBytes += static_cast<uint64_t>(copied);
  return R::Ok(static_cast<int>(copied));
}

void TCPContext::Stop(bool block) {
  InstanceContext::Stop(block);
  // The runner's callbacks free and remake the bufferevent and the timers
  // under the instance mutex, so they are read and taken out of the loop
  // under it too. Every callback of the instance holds that mutex, so none
  // runs meanwhile and the non-blocking delete suffices; waiting for one
  // here would break the rule that nothing waits for a callback of an
  // instance while holding its mutex.
  auto owner = LockInstance();
  if (!owner) {
    // No callback can reach a context whose instance is gone.
    StopEvents();
    return;
  }
  RecursiveMutexLock lock(owner->Mutex());
  StopEvents();
}

void TCPContext::StopEvents() {
  if (bufferEvent != nullptr) bufferevent_disable(bufferEvent, EV_READ | EV_WRITE);
  for (event* timer : {connectTimer, lookupTimer}) {
    if (timer != nullptr) event_del_noblock(timer);
  }
}

void TCPContext::Release() {
  InstanceContext::Release();
  if (bufferEvent != nullptr) {
    bufferevent_free(bufferEvent);
    bufferEvent = nullptr;
  }
  FreeEventFinalized(connectTimer);
  FreeEventFinalized(lookupTimer);
}

int TCPContext::Descriptor() const {
  if (bufferEvent == nullptr) return -1;
  bufferevent* socketEvent = bufferevent_get_underlying(bufferEvent);
  return static_cast<int>(bufferevent_getfd(socketEvent != nullptr ? socketEvent : bufferEvent));
}

}  // namespace vnet::aio
