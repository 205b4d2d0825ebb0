/*
 * Delivers a transport's events and received bytes to its user callbacks under the instance's
 * recursive mutex, and manages the libevent timers of the context that does the reading. ReadOnce
 * has the context's OnRead fill either the attached ring or a private scratch buffer, then passes
 * the bytes to the matching callback. The callback set is immutable once published: setters swap
 * in a new one, and each delivery holds its own reference while it runs.
 */
#include "net/aio/instance.h"

#include <event2/event.h>

#include <utility>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "platform/socket.h"

namespace vnet::aio {

namespace {
constexpr const char* kTag = "AIO";
}  // namespace

// Starts with an empty set rather than null, because every delivery dereferences callbacks_
// without a check; ClearCallbacks keeps the same rule.
Instance::Instance() : callbacks_(std::make_shared<const InstanceCallbacks>()) {}

Instance::~Instance() = default;

void Instance::SetCallbacks(const InstanceCallbacks& callbacks) {
  auto copy = std::make_shared<const InstanceCallbacks>(callbacks);
  RecursiveMutexLock lock(mutex_);
  callbacks_ = std::move(copy);
}

void Instance::ClearCallbacks(bool all) {
  RecursiveMutexLock lock(mutex_);
  if (scratchBuffer_) scratchBuffer_->Clear();
  if (all) callbacks_ = std::make_shared<const InstanceCallbacks>();
}

void Instance::OnConnected() {
  RecursiveMutexLock lock(mutex_);
  // This reference keeps the running function alive if it calls SetCallbacks or ClearCallbacks on
  // this instance; the recursive mutex lets it do so without deadlock.
  auto callbacks = callbacks_;
  if (callbacks->onConnected) callbacks->onConnected();
}

void Instance::ReportError(int code, bool needClose) {
  RecursiveMutexLock lock(mutex_);
  vutil::logPrint(vutil::kLogError, kTag, "recv error from %p, error %d, needClose %d\n", static_cast<void*>(this),
                  code, needClose ? 1 : 0);
  // Closing comes before the report, so onError already finds the instance closed; the callbacks
  // are fetched afterwards, so a set replaced during Close is the one used.
  if (needClose && autoClose.load()) Close();
  auto callbacks = callbacks_;
  if (callbacks->onError) callbacks->onError(code);
}

void Instance::OnWritable() {
  RecursiveMutexLock lock(mutex_);
  auto callbacks = callbacks_;
  if (callbacks->onWritable) callbacks->onWritable();
}

void Instance::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  RecursiveMutexLock lock(mutex_);
  receiveBuffer_ = std::move(buffer);
}

std::shared_ptr<vutil::container::SystemBuffer> Instance::GetReceiveBuffer() {
  RecursiveMutexLock lock(mutex_);
  return receiveBuffer_;
}

vutil::Result<int> Instance::ReadOnce(InstanceContext& reader, int maxLength) {
  using R = vutil::Result<int>;
  RecursiveMutexLock lock(mutex_);
  // Callbacks and buffers may be replaced by the callback itself: hold them.
  auto callbacks = callbacks_;
  if (auto ring = receiveBuffer_) {
    char* at = reinterpret_cast<char*>(ring->WritePointer());
    int room = ring->ContiguousFreeSpace();
    // With no contiguous room nothing is read and the result is 0. On this path maxLength plays no
    // part; the ring's free space is the limit.
    if (at == nullptr || room <= 0) return R::Ok(0);
    R read = reader.OnRead(at, room);
    if (!read.ok() || read.value() <= 0) return read;
    // The handler gets bytes already lying in the ring but not yet committed, so committing them
    // is left to it, and its return value is passed on unclamped.
    if (callbacks->onBufferedData) return R::Ok(callbacks->onBufferedData(ring, at, read.value()));
    if (ring->CommitWrite(read.value())) return R::Ok(0);
    return read;
  }
  if (maxLength < 0) maxLength = 0;
  if (!scratchBuffer_) {
    auto buffer = std::make_unique<ReceiveBuffer>();
    if (buffer->Init(ReceiveBuffer::kDefaultInitial, ReceiveBuffer::kDefaultLimit, ReceiveBuffer::kDefaultGrowth)) {
      return R::Error(vutil::kErrBufferInit);
    }
    // Stored only after Init has succeeded, so a failed attempt leaves the pointer null and the
    // next call tries again.
    scratchBuffer_ = std::move(buffer);
  }
  // maxLength + 1 cannot overflow past the buffer limit check: Reserve
  // refuses anything above 8388608.
  if (maxLength >= ReceiveBuffer::kDefaultLimit) return R::Error(vutil::kErrReceiveFailed);
  // The extra byte holds the NUL written after the data; clamping count to maxLength keeps that
  // write inside the reserved space.
  char* p = scratchBuffer_->WritePointer(maxLength + 1);
  if (p == nullptr) return R::Error(vutil::kErrReceiveFailed);
  R read = reader.OnRead(p, maxLength);
  if (!read.ok() || read.value() <= 0) return read;
  int count = read.value() > maxLength ? maxLength : read.value();
  p[count] = '\0';
  int consumed = callbacks->onData ? callbacks->onData(p, count) : 0;
  // The callback may have closed the instance or cleared the buffer; the
  // scratch buffer itself is never freed before the instance.
  if (scratchBuffer_) scratchBuffer_->Clear();
  if (consumed < 0) consumed = 0;
  if (consumed > count) consumed = count;
  // Reports what the callback consumed, not what was read: for 100 bytes read, a return of 150
  // counts as 100 and -3 as 0. The scratch buffer has been cleared, so unconsumed bytes are not
  // kept here.
  return R::Ok(consumed);
}

void Client::SetReadTimeout(int64_t ms) {
  RecursiveMutexLock lock(mutex_);
  readTimeoutMs = ms;
}

timeval toTimeval(int64_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

InstanceContext::InstanceContext() = default;

InstanceContext::~InstanceContext() {
  FreeEventFinalized(reReadTimer);
  vutil::platform::closeSocket(socket);
}

// The timer is removed from the loop but not freed, so ArmTimer can add it again. With block set,
// this waits for a callback running on another thread, so the caller must not hold a lock which
// that callback needs.
void InstanceContext::Stop(bool block) { DeleteEvents(&reReadTimer, 1, block); }

void InstanceContext::Release() { FreeEvent(reReadTimer); }

void InstanceContext::DeleteEvents(event* const* events, size_t count, bool block) {
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) continue;
    if (block) {
      event_del_block(events[i]);
    } else {
      event_del_noblock(events[i]);
    }
  }
}

void InstanceContext::FreeEvent(event*& ev) {
  if (ev == nullptr) return;
  event_free(ev);
  ev = nullptr;
}

// The event is created on first use and then reused, so the callback given at creation stays in
// force. Arming a pending timer replaces its deadline; 1500 ms becomes 1 s and 500000 us.
int InstanceContext::ArmTimer(event*& timer, void (*callback)(int, short, void*), int64_t ms) {
  if (timer == nullptr) {
    auto base = RunnerBase();
    if (!base.ok()) return base.error();
    timer = evtimer_new(base.value(), callback, const_cast<Instance*>(instanceKey));
    if (timer == nullptr) return vutil::kErrEventCreate;
  }
  const timeval tv = toTimeval(ms);
  if (event_add(timer, &tv) != 0) {
    // Also sets timer to null, so the next call builds a new event.
    FreeEventFinalized(timer);
    return vutil::kErrTransportSetup;
  }
  return vutil::kOk;
}

vutil::Result<event_base*> InstanceContext::RunnerBase() {
  using R = vutil::Result<event_base*>;
  auto runner = RunnerPool::Instance().GetRunner(runnerKind, runnerIndex.load());
  if (!runner.ok()) return R::Error(runner.error());
  auto base = runner.value()->EventBase();
  if (!base) return R::Error(vutil::kErrNoNetworkRunner);
  vutil::MutexLock lock(baseMutex_);
  // Within one placement a runner keeps its base, so this list holds one
  // entry; an older base stays as long as events made on it might.
  for (const auto& held : bases_) {
    if (held == base) return R::Ok(base.get());
  }
  // Holding the shared pointer keeps the returned raw base valid for as long as this context
  // lives.
  bases_.push_back(base);
  return R::Ok(base.get());
}

std::shared_ptr<Instance> InstanceContext::LockInstance() const { return instance.lock(); }

namespace {
// Runs later on the event loop, when the owner may be gone, so the pointer is only printed and
// never dereferenced.
void onEventFinalized(event* ev, void* owner) {
  vutil::logPrint(vutil::kLogVerbose, kTag, "event %p will delete, in client %p\n", static_cast<void*>(ev), owner);
}
}  // namespace

void InstanceContext::FreeEventFinalized(event*& ev) {
  if (ev == nullptr) return;
  // Unlike event_free, this does not wait for a running callback: libevent frees the event once
  // its callback can no longer be running. The caller's pointer becomes null at once.
  event_free_finalize(0, ev, &onEventFinalized);
  ev = nullptr;
}

}  // namespace vnet::aio
