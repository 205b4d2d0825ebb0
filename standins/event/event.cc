/*
 * Waits sleep on one shared condition and look at their events and message queue again after each
 * wake-up, so Set and PostThreadMessage only change state under the hub lock and then notify
 * everyone. The public wait calls all end in waitFor. The same lock guards event states, message
 * queues and thread ids. A thread's queue is made when the thread first needs it and erased by a
 * thread-local destructor. Timed waits also record their deadline, which armedTimedWaits counts.
 */
#include "standins/event/event.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "foundation/clock.h"

namespace vutil::platform {

// One lock and one condition for every event and message queue of the
// process: a wait on several events and on a message queue then needs no
// registration with each of them, and these waits are few (capture threads).
namespace {

// nextId starts at 1 because 0 marks a thread that has no queue yet. deadlines is a multiset since
// two waits may share a deadline.
struct Hub {
  std::shared_ptr<threads::WaitCore> core = std::make_shared<threads::WaitCore>();
  std::map<ThreadId, std::deque<Msg>> queues;
  std::multiset<int64_t> deadlines;
  ThreadId nextId = 1;
};

Hub& hub() {
  static Hub* instance = new Hub;  // never destroyed: threads may wait at exit
  return *instance;
}

// The destructor runs at thread exit and erases the queue, after which PostThreadMessage to that
// id fails. A thread that never got an id leaves without taking the lock.
struct ThreadQueue {
  ThreadId id = 0;
  ~ThreadQueue() {
    if (id == 0) return;
    Hub& h = hub();
    std::lock_guard hold(h.core->mutex);
    h.queues.erase(id);
  }
};

thread_local ThreadQueue tQueue;

// Needs the hub lock.
ThreadId ensureQueue(Hub& h) {
  if (tQueue.id == 0) {
    tQueue.id = h.nextId++;
    h.queues[tQueue.id];
  }
  return tQueue.id;
}

constexpr uint32_t kMaxWaitObjects = 64;

}  // namespace

struct EventAccess {
  static bool& Signaled(Event& e) { return e.signaled_; }
  static bool Manual(const Event& e) { return e.manualReset_; }
};

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), signaled_(initialState) {}

void Event::Set() {
  Hub& h = hub();
  {
    std::lock_guard hold(h.core->mutex);
    signaled_ = true;
  }
  // Everyone is woken because all waits share the condition: waking one could pick a thread that
  // waits for something else.
  h.core->cv.notify_all();
}

void Event::Reset() {
  std::lock_guard hold(hub().core->mutex);
  signaled_ = false;
}

namespace {

// Each pass looks at the events in index order, then at the queue, then at the clock. An event
// therefore wins over a message, and a signalled event is found even with a timeout of 0.
uint32_t waitFor(uint32_t count, Event* const* events, uint32_t timeoutMs, bool messages) {
  if ((count == 0 && !messages) || count > kMaxWaitObjects || (count > 0 && events == nullptr)) return WAIT_FAILED;
  for (uint32_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return WAIT_FAILED;
  }
  Hub& h = hub();
  std::unique_lock lock(h.core->mutex);
  const ThreadId self = messages ? ensureQueue(h) : 0;
  const int64_t deadline = timeoutMs == INFINITE ? 0 : vutil::steadyClockMs() + timeoutMs;
  for (;;) {
    for (uint32_t i = 0; i < count; ++i) {
      bool& signaled = EventAccess::Signaled(*events[i]);
      if (signaled) {
        if (!EventAccess::Manual(*events[i])) signaled = false;
        return WAIT_OBJECT_0 + i;
      }
    }
    if (messages && !h.queues[self].empty()) return WAIT_OBJECT_0 + count;
    if (timeoutMs == INFINITE) {
      h.core->cv.wait(lock);
      continue;
    }
    if (vutil::steadyClockMs() >= deadline) return WAIT_TIMEOUT;
    // Erased below by iterator, so another wait with the same deadline keeps its entry.
    const auto armed = h.deadlines.insert(deadline);
    vutil::clock().WaitUntil(h.core, lock, deadline);
    h.deadlines.erase(armed);
  }
}

}  // namespace

uint32_t WaitForMultipleObjects(uint32_t count, Event* const* events, bool waitAll, uint32_t timeoutMs) {
  if (waitAll) return WAIT_FAILED;
  return waitFor(count, events, timeoutMs, false);
}

uint32_t WaitForSingleObject(Event* event, uint32_t timeoutMs) { return waitFor(1, &event, timeoutMs, false); }

uint32_t MsgWaitForMultipleObjects(uint32_t count, Event* const* events, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask) {
  if (waitAll) return WAIT_FAILED;
  return waitFor(count, events, timeoutMs, wakeMask != 0);
}

ThreadId GetCurrentThreadId() {
  Hub& h = hub();
  std::lock_guard hold(h.core->mutex);
  return ensureQueue(h);
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Hub& h = hub();
  {
    std::lock_guard hold(h.core->mutex);
    auto it = h.queues.find(thread);
    if (it == h.queues.end()) return false;
    it->second.push_back(Msg{message, wParam, lParam});
  }
  h.core->cv.notify_all();
  return true;
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<uintptr_t>(exitCode), 0);
}

bool PeekMessage(Msg* msg, uint32_t removeFlag) {
  Hub& h = hub();
  std::lock_guard hold(h.core->mutex);
  auto& queue = h.queues[ensureQueue(h)];
  if (queue.empty()) return false;
  if (msg != nullptr) *msg = queue.front();
  if (removeFlag & PM_REMOVE) queue.pop_front();
  return true;
}

bool TranslateMessage(const Msg* /*msg*/) { return false; }

intptr_t DispatchMessage(const Msg* /*msg*/) { return 0; }

int armedTimedWaits() {
  Hub& h = hub();
  std::lock_guard hold(h.core->mutex);
  const int64_t now = vutil::steadyClockMs();
  // upper_bound leaves out deadlines equal to now: with the clock at 100, a wait until 100 is not
  // counted and one until 101 is.
  return static_cast<int>(std::distance(h.deadlines.upper_bound(now), h.deadlines.end()));
}

}  // namespace vutil::platform
