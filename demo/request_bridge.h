// The request half of the bridge from the library's callbacks to the main
// window: the context every request carries, the one C callback that all
// request exports share, and the gate that keeps answers away from a window
// that is closing.
//
// Threads: requestCallback runs on whichever library thread completes the
// request (the gateway thread for cloud requests). RequestGate::Enter/Leave
// run there too; RequestGate::Close and Delivering run on the GUI thread.
//
// Ownership: a RequestContext is made by a button slot, handed to the
// library with the request and freed by requestCallback, exactly once. A
// context whose request the library refused (or that was never sent) is
// freed by the slot that made it.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QPersistentModelIndex>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ZELCloudSDK.h"

Q_DECLARE_METATYPE(ZELSDKResponse)

// Which result slot of the window an answer goes to.
enum SDKOperationGroup : int32_t {
  kRegionOperation = 0,
  kDeviceOperation = 1,
  kMediaOperation = 2,
  kAlarmOperation = 3,
  kDeviceConfigOperation = 4,
};
Q_DECLARE_METATYPE(SDKOperationGroup)

struct RequestContext;

// Lets the window close while answers are on their way. A closed gate
// refuses every answer before it is emitted; Close() also releases the
// answers that are already waiting for the GUI thread, so nothing blocks
// the library once the window has started to go away.
class RequestGate {
 public:
  // Library thread. True when the answer of context may be emitted now; the
  // caller then emits and calls Leave(). Deliveries are one at a time, so
  // the GUI thread can tell which request it is answering.
  bool Enter(const RequestContext* context);
  void Leave();

  // GUI thread. Refuses all later answers, then discards the answers that
  // wait in receiver's event queue until no emit is left in flight.
  void Close(QObject* receiver);

  // GUI thread, from a result slot: the context whose answer is being
  // delivered (null outside a delivery).
  const RequestContext* Delivering() const { return delivering_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool open_ = true;
  int inFlight_ = 0;
  std::mutex delivery_;                                     // held by the one emitting thread for a whole delivery
  std::atomic<const RequestContext*> delivering_{nullptr};  // written only while delivery_ is held
};

struct RequestContext {
  QObject* window = nullptr;
  SDKOperationGroup group = kRegionOperation;
  int operation = 0;
  std::shared_ptr<RequestGate> gate;
  // The tree entry the answer is for, when it is for one.
  QPersistentModelIndex target;
};

// The C function of every request's callback pair; userData is the
// request's RequestContext, which it frees.
void requestCallback(void* userData, ZELSDKResponse* response);

// The callback pair for context.
inline ZELSDKCallback requestCallbackPair(RequestContext* context) { return ZELSDKCallback{requestCallback, context}; }
