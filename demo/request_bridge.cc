#include "demo/request_bridge.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

#include "demo/zel_cloud_sdk_demo.h"

bool RequestGate::Enter(const RequestContext* context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    ++inFlight_;
  }
  delivery_.lock();
  bool open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_;
  }
  if (!open) {
    delivery_.unlock();
    Leave();
    return false;
  }
  delivering_ = context;
  return true;
}

void RequestGate::Leave() {
  if (delivering_.exchange(nullptr) != nullptr) delivery_.unlock();
  std::lock_guard<std::mutex> lock(mutex_);
  --inFlight_;
  left_.notify_all();
}

void RequestGate::Close(QObject* receiver) {
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  while (inFlight_ > 0) {
    lock.unlock();
    // A blocking queued emit waits for its event to be handled; discarding
    // the event wakes the emitter without running the slot.
    QCoreApplication::removePostedEvents(receiver, QEvent::MetaCall);
    lock.lock();
    left_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

void requestCallback(void* userData, ZELSDKResponse* response) {
  std::unique_ptr<RequestContext> context(static_cast<RequestContext*>(userData));
  if (context == nullptr || response == nullptr || context->gate == nullptr) return;
  if (!context->gate->Enter(context.get())) return;
  auto* window = static_cast<ZELCloudSDKDemo*>(context->window);
  const ZELSDKResponse answer = *response;
  switch (context->group) {
    case kRegionOperation:
      emit window->signalRegionReqCallback(answer, context->operation);
      break;
    case kDeviceOperation:
      emit window->signalDeviceReqCallback(answer, context->operation);
      break;
    case kDeviceConfigOperation:
      emit window->signalDeviceConfigReqCallback(answer, context->operation);
      break;
    case kMediaOperation:
      emit window->signalMediaReqCallback(answer, context->operation);
      break;
    case kAlarmOperation:
      emit window->signalAlarmReqCallback(answer, context->operation);
      break;
  }
  context->gate->Leave();
}
