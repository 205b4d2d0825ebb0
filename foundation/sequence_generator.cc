#include "foundation/sequence_generator.h"

namespace vutil::container {

SequenceGenerator::SequenceGenerator(uint8_t kind) : prefix_(static_cast<uint32_t>(kind) << 24) {}

uint32_t SequenceGenerator::Next() {
  MutexLock lock(mutex_);
  ++counter_;
  return (counter_ & kCountMask) | prefix_;
}

}  // namespace vutil::container
