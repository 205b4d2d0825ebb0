#include "net/aio/udt_context.h"

#include <event2/event.h>
#include <udt/udt.h>

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/udt_manager.h"
#include "platform/socket.h"

namespace vnet::aio {

namespace {
constexpr const char* kTag = "AIO";
constexpr int kUdtNoDataError = 6002;  // non-blocking receive with nothing queued
}  // namespace

UDTContext::~UDTContext() {
  // Sole owner now: no callback can hold the context any more.
  vutil::MutexLock lock(fieldsMutex);
  FreeEventFinalized(socketEvent);
  FreeEventFinalized(connectTimer);
  FreeEventFinalized(readTimer);
  int udt = udtSocket.exchange(-1);
  if (udt >= 0) UDT::close(udt);
  vutil::platform::closeSocket(carrierSocket);
}

vutil::Result<int> UDTContext::OnRead(char* buffer, int length) {
  using R = vutil::Result<int>;
  if (!LockInstance()) return R::Error(vutil::kErrNoTransport);
  if (buffer == nullptr || length <= 0) return R::Ok(0);
  vutil::MutexLock lock(fieldsMutex);
  int offered = static_cast<int>(std::min<size_t>(kept.size(), static_cast<size_t>(length)));
  if (offered > 0) std::memcpy(buffer, kept.data(), static_cast<size_t>(offered));
  if (offered == length) return R::Ok(offered);

  int received = UDT::ERROR;
  int fault = UDTManager::Instance().TakeReceiveFault();
  int code = fault;
  const char* text = "injected";
  if (fault == 0) {
    received = UDT::recv(udtSocket.load(), buffer + offered, length - offered, 0);
    if (received == UDT::ERROR) {
      code = UDT::getlasterror_code();
      text = UDT::getlasterror_desc();
    }
  }
  if (received == UDT::ERROR) {
    if (code == kUdtNoDataError) return R::Ok(offered);
    vutil::logPrint(vutil::kLogError, kTag, "UDT error: %s in instance %p\n", text,
                    static_cast<const void*>(instanceKey));
    readFailed = true;
    return R::Error(vutil::kErrReceiveFailed);
  }
  if (received <= 0) return R::Ok(offered);
  if (runnerKind == "signal" || runnerKind == "stream") {
    // Never the bytes themselves: they may carry keys or media.
    vutil::logPrint(vutil::kLogDebug, kTag, "Recv data from %p by buf in udt: (%d)\n",
                    static_cast<const void*>(instanceKey), received);
  }
  kept.append(buffer + offered, static_cast<size_t>(received));
  freshBytes += received;
  return R::Ok(offered + received);
}

void UDTContext::DropConsumed(int count) {
  if (count <= 0) return;
  vutil::MutexLock lock(fieldsMutex);
  kept.erase(0, std::min<size_t>(kept.size(), static_cast<size_t>(count)));
}

int UDTContext::TakeFreshBytes() {
  vutil::MutexLock lock(fieldsMutex);
  int fresh = freshBytes;
  freshBytes = 0;
  return fresh;
}

void UDTContext::Stop(bool block) {
  InstanceContext::Stop(block);
  StopEvents(fieldsMutex, block, &socketEvent, &connectTimer, &readTimer);
}

void UDTContext::Release() {
  InstanceContext::Release();
  ReleaseEvents(fieldsMutex, &socketEvent, &connectTimer, &readTimer);
}

}  // namespace vnet::aio
