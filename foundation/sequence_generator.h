// Hands out 32-bit identifiers for requests, players, pipes and statistics
// events: the generator's kind in the top byte, a running count in the low
// 24 bits. The count wraps from 0xFFFFFF back to 0, so an identifier repeats
// after 16,777,216 calls; the kind byte never changes.
//
// Thread safety: Next may be called from any thread.
#pragma once

#include <cstdint>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

namespace vutil::container {

class SequenceGenerator {
 public:
  explicit SequenceGenerator(uint8_t kind);
  SequenceGenerator(const SequenceGenerator&) = delete;
  SequenceGenerator& operator=(const SequenceGenerator&) = delete;

  // The first identifier of a generator of kind k is k << 24.
  uint32_t Next();

  static uint8_t KindOf(uint32_t identifier) { return static_cast<uint8_t>((identifier >> 24) & 0xFF); }

 private:
  static constexpr uint32_t kCountMask = 0xFFFFFF;

  const uint32_t prefix_;
  Mutex mutex_;
  // Unsigned so that it may keep rising past 2^31 calls without overflow; its
  // low 24 bits are the same as those of a signed count.
  uint32_t counter_ ZEL_GUARDED_BY(mutex_) = 0xFFFFFFFF;
};

}  // namespace vutil::container
