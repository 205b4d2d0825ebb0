// Events, waits and per-thread messages, as the audio stand-ins and the
// capture threads expect them: auto- and manual-reset events, a wait on
// several events (optionally also on the thread's message queue), and
// PostThreadMessage / PeekMessage with WM_QUIT.
//
// Every timed wait reads vutil::clock(), so a test's manual clock ends a
// 100 ms wait when it is advanced, never because real time passed; an
// INFINITE wait is not registered with the clock (ManualClock::WaiterCount
// counts only timed waiters).
//
// A thread gets its message queue on its first call of GetCurrentThreadId,
// PeekMessage or MsgWaitForMultipleObjects (as with user32, a thread that
// never asked has none, and posting to it fails); the queue goes when the
// thread ends.
//
// Thread safety: everything may be called from any thread. An Event must
// outlive every wait on it.
#pragma once

#include <cstdint>

namespace vutil::platform {

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t QS_ALLINPUT = 0x04FF;
inline constexpr uint32_t PM_NOREMOVE = 0;
inline constexpr uint32_t PM_REMOVE = 1;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_USER = 0x0400;

class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();

 private:
  friend struct EventAccess;
  const bool manualReset_;
  bool signaled_;  // guarded by the process-wide wait lock
};

using ThreadId = uint32_t;

struct Msg {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// WAIT_OBJECT_0 + i for the first signalled event (an auto-reset event is
// reset by the wait), WAIT_TIMEOUT, or WAIT_FAILED for no events or more
// than 64. Waiting for all events is not offered.
uint32_t WaitForMultipleObjects(uint32_t count, Event* const* events, bool waitAll, uint32_t timeoutMs);
uint32_t WaitForSingleObject(Event* event, uint32_t timeoutMs);
// As WaitForMultipleObjects, and WAIT_OBJECT_0 + count when a message waits
// in the calling thread's queue (wakeMask other than 0 means any message).
uint32_t MsgWaitForMultipleObjects(uint32_t count, Event* const* events, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask);

ThreadId GetCurrentThreadId();
// false when the thread has no message queue.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);
// Takes (PM_REMOVE) or looks at the oldest message of the calling thread.
bool PeekMessage(Msg* msg, uint32_t removeFlag);
// Nothing to translate without windows; kept so callers pump as they do.
bool TranslateMessage(const Msg* msg);
// Messages addressed to a thread have no window procedure: 0.
intptr_t DispatchMessage(const Msg* msg);

// Test hook: threads blocked in a timed wait whose deadline lies ahead. A
// test that moves a manual clock waits for this count before the next move,
// so each move meets every waiter armed again (one woken but not yet running
// still has a passed deadline and is not counted).
int armedTimedWaits();

}  // namespace vutil::platform
