#include "foundation/system_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

namespace vutil::container {

namespace {

// Freed storage of the sizes streams use waits for the next buffer of the
// same size. A pipe takes two 376 KiB rings per connection; malloc serves
// blocks that size from a thread's arena by growing its heap, and trims the
// heap again when they are freed, so each connect paid for mprotect calls and
// freshly faulted pages. A few kept blocks make a connect's rings warm memory.
constexpr size_t kPooledMinBytes = 64 * 1024;
constexpr size_t kPooledMaxBytes = 1024 * 1024;
constexpr size_t kPooledBlocks = 8;
constexpr size_t kPooledMaxTotal = 4 * 1024 * 1024;  // what the kept blocks may hold together

// AddressSanitizer finds a use after free only in memory that malloc hands
// out anew, so its builds keep nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolStorage = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolStorage = false;
#else
constexpr bool kPoolStorage = true;
#endif
#else
constexpr bool kPoolStorage = true;
#endif

struct StoragePool {
  Mutex mutex;
  void* blocks[kPooledBlocks] ZEL_GUARDED_BY(mutex) = {};
  size_t sizes[kPooledBlocks] ZEL_GUARDED_BY(mutex) = {};
  size_t count ZEL_GUARDED_BY(mutex) = 0;
  size_t bytes ZEL_GUARDED_BY(mutex) = 0;
};

// Never destroyed: buffers may be freed by threads that outlive statics.
StoragePool& storagePool() {
  static StoragePool* pool = new StoragePool();
  return *pool;
}

bool pooled(size_t size) { return kPoolStorage && size >= kPooledMinBytes && size <= kPooledMaxBytes; }

void* takeStorage(size_t size) {
  if (pooled(size)) {
    StoragePool& pool = storagePool();
    MutexLock lock(pool.mutex);
    for (size_t i = 0; i < pool.count; ++i) {
      if (pool.sizes[i] != size) continue;
      void* block = pool.blocks[i];
      --pool.count;
      pool.bytes -= size;
      pool.blocks[i] = pool.blocks[pool.count];
      pool.sizes[i] = pool.sizes[pool.count];
      return block;
    }
  }
  return std::malloc(size);
}

void giveStorage(void* block, size_t size) {
  if (block == nullptr) return;
  if (pooled(size)) {
    StoragePool& pool = storagePool();
    MutexLock lock(pool.mutex);
    if (pool.count < kPooledBlocks && pool.bytes + size <= kPooledMaxTotal) {
      pool.blocks[pool.count] = block;
      pool.sizes[pool.count] = size;
      ++pool.count;
      pool.bytes += size;
      return;
    }
  }
  std::free(block);
}

}  // namespace

SystemBuffer::~SystemBuffer() { giveStorage(data_, static_cast<size_t>(capacity_)); }

bool SystemBuffer::Allocate(int size) {
  if (size <= 0) return false;
  ReleaseStorage();
  data_ = static_cast<uint8_t*>(takeStorage(static_cast<size_t>(size)));
  if (data_ == nullptr) return false;
  capacity_ = size;
  return true;
}

void SystemBuffer::Reset() {
  readPos_.store(0, std::memory_order_relaxed);
  writePos_.store(0, std::memory_order_relaxed);
  written_.store(0, std::memory_order_relaxed);
  consumed_.store(0, std::memory_order_release);
}

void SystemBuffer::ReleaseStorage() {
  giveStorage(data_, static_cast<size_t>(capacity_));
  data_ = nullptr;
  capacity_ = 0;
  Reset();
}

int SystemBuffer::Wrap(int64_t index) const { return static_cast<int>(index >= capacity_ ? index - capacity_ : index); }

int SystemBuffer::SizeFrom(int readPos, int writePos) const {
  return writePos >= readPos ? writePos - readPos : capacity_ - readPos + writePos;
}

void SystemBuffer::Advance(std::atomic<int>& pos, int from, int n) {
  pos.store(Wrap(static_cast<int64_t>(from) + n), std::memory_order_release);
}

int SystemBuffer::Size() const {
  if (capacity_ == 0) return 0;
  return SizeFrom(readPos_.load(std::memory_order_acquire), writePos_.load(std::memory_order_acquire));
}

int SystemBuffer::FreeSpace() const { return capacity_ - 1 - Size(); }

int SystemBuffer::ContiguousFreeSpace() const {
  if (capacity_ == 0) return 0;
  const int r = readPos_.load(std::memory_order_acquire);
  const int w = writePos_.load(std::memory_order_relaxed);
  if (w < r) return r - w - 1;
  return capacity_ - w - (r == 0 ? 1 : 0);
}

int SystemBuffer::ContiguousSize(int offset) const {
  if (capacity_ == 0 || offset < 0) return 0;
  const int r = readPos_.load(std::memory_order_relaxed);
  const int w = writePos_.load(std::memory_order_acquire);
  if (offset > SizeFrom(r, w)) return 0;
  const int p = Wrap(static_cast<int64_t>(r) + offset);
  if (w < r && p >= r) return capacity_ - p;
  return p >= w ? 0 : w - p;
}

SystemBuffer::Status SystemBuffer::Write(const void* src, int len) {
  if (src == nullptr || len < 0) return kBadArgument;
  if (len > FreeSpace()) return kNotEnough;
  if (data_ == nullptr) return kNoStorage;
  const int w = writePos_.load(std::memory_order_relaxed);
  const int first = std::min(len, capacity_ - w);
  const auto* bytes = static_cast<const uint8_t*>(src);
  std::memcpy(data_ + w, bytes, static_cast<size_t>(first));
  std::memcpy(data_, bytes + first, static_cast<size_t>(len - first));
  return CommitWrite(len);
}

uint8_t* SystemBuffer::WritePointer() const {
  return data_ == nullptr ? nullptr : data_ + writePos_.load(std::memory_order_relaxed);
}

SystemBuffer::Status SystemBuffer::CommitWrite(int n) {
  if (n < 0) return kBadArgument;
  if (n > FreeSpace()) return kNotEnough;
  // The total first: whoever sees the new position also sees the bytes counted.
  written_.store(written_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  Advance(writePos_, writePos_.load(std::memory_order_relaxed), n);
  if (hasWriteSignal_.load(std::memory_order_acquire)) {
    if (auto signal = writeSignal_.load(std::memory_order_acquire)) signal->Post();
  }
  return std::nullopt;
}

SystemBuffer::Status SystemBuffer::Peek(int offset, int len, void* dst) const {
  if (offset < 0 || len <= 0 || dst == nullptr) return kBadArgument;
  if (data_ == nullptr) return kNoStorage;
  const int r = readPos_.load(std::memory_order_relaxed);
  const int w = writePos_.load(std::memory_order_acquire);
  if (static_cast<int64_t>(offset) + len > SizeFrom(r, w)) return kNotEnough;
  const int p = Wrap(static_cast<int64_t>(r) + offset);
  const int first = std::min(len, capacity_ - p);
  auto* out = static_cast<uint8_t*>(dst);
  std::memcpy(out, data_ + p, static_cast<size_t>(first));
  std::memcpy(out + first, data_, static_cast<size_t>(len - first));
  return std::nullopt;
}

const uint8_t* SystemBuffer::ReadPointer(int offset) const {
  if (capacity_ == 0 || offset < 0) return nullptr;
  const int r = readPos_.load(std::memory_order_relaxed);
  const int size = SizeFrom(r, writePos_.load(std::memory_order_acquire));
  if (size == 0 || offset > size) return nullptr;
  return data_ + Wrap(static_cast<int64_t>(r) + offset);
}

uint8_t* SystemBuffer::ReadPointer(int offset) {
  return const_cast<uint8_t*>(static_cast<const SystemBuffer*>(this)->ReadPointer(offset));
}

uint8_t SystemBuffer::ByteAt(int offset) const {
  if (data_ == nullptr) return 0;
  // A full modulo: the offset is the caller's, and must not lead outside the storage.
  int64_t index = (readPos_.load(std::memory_order_relaxed) + static_cast<int64_t>(offset)) % capacity_;
  if (index < 0) index += capacity_;
  return data_[index];
}

SystemBuffer::Status SystemBuffer::Consume(int n) {
  if (n < 0) return kBadArgument;
  if (n > Size()) return kNotEnough;
  consumed_.store(consumed_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  if (capacity_ > 0) Advance(readPos_, readPos_.load(std::memory_order_relaxed), n);
  // Computed after the read position is published, from a write position
  // no newer than the producer's: never less than the room a sleeping
  // producer would find, so it is woken once that room is there.
  if (hasReadSignal_.load(std::memory_order_acquire) && FreeSpace() >= ReadSignalRoom()) {
    if (auto signal = readSignal_.load(std::memory_order_acquire)) signal->Post();
  }
  return std::nullopt;
}

std::optional<int> SystemBuffer::Find(const char* pattern, int len) const {
  if (pattern == nullptr || len <= 0) return std::nullopt;
  const int size = Size();
  if (size < len) return std::nullopt;
  const int r = readPos_.load(std::memory_order_relaxed);
  const auto* pat = reinterpret_cast<const uint8_t*>(pattern);
  for (int start = 0; start <= size - len; ++start) {
    int p = Wrap(static_cast<int64_t>(r) + start);
    int k = 0;
    while (k < len && data_[p] == pat[k]) {
      ++k;
      if (++p == capacity_) p = 0;
    }
    if (k == len) return start;
  }
  return std::nullopt;
}

std::optional<int> SystemBuffer::FindTailMatch(const char* pattern, int len, int window) const {
  if (pattern == nullptr || len <= 0) return std::nullopt;
  window = std::min(window, Size());
  if (window <= 0) return std::nullopt;
  const int r = readPos_.load(std::memory_order_relaxed);
  const auto* pat = reinterpret_cast<const uint8_t*>(pattern);
  for (int i = std::max(window - len, 0); i < window; ++i) {
    int p = Wrap(static_cast<int64_t>(r) + i);
    int k = 0;
    while (i + k < window && data_[p] == pat[k]) {
      ++k;
      if (++p == capacity_) p = 0;
    }
    if (i + k == window) return i;
  }
  return std::nullopt;
}

void SystemBuffer::SetWriteSignal(std::shared_ptr<threads::Semaphore> signal) {
  const bool set = signal != nullptr;
  writeSignal_.store(std::move(signal), std::memory_order_release);
  hasWriteSignal_.store(set, std::memory_order_release);
}

void SystemBuffer::SetReadSignal(std::shared_ptr<threads::Semaphore> signal) {
  const bool set = signal != nullptr;
  readSignal_.store(std::move(signal), std::memory_order_release);
  hasReadSignal_.store(set, std::memory_order_release);
}

std::shared_ptr<threads::Semaphore> SystemBuffer::WriteSignal() const {
  return writeSignal_.load(std::memory_order_acquire);
}

std::shared_ptr<threads::Semaphore> SystemBuffer::ReadSignal() const {
  return readSignal_.load(std::memory_order_acquire);
}

}  // namespace vutil::container
