// IMFSampleWrapper: shared ownership of one hardware-decoded picture
// (vutil::platform::HwSample) held by decoded frames. The wrapper takes over
// the reference it is created with (no extra AddRef) and releases it exactly
// once, under its lock, when the last shared owner goes. Users that touch the
// picture from two threads hold Lock() while they do.
#pragma once

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "standins/com/hw_sample.h"

namespace vmedia {

class IMFSampleWrapper {
 public:
  explicit IMFSampleWrapper(vutil::platform::HwSample* sample) : sample_(sample) {}
  ~IMFSampleWrapper();
  IMFSampleWrapper(const IMFSampleWrapper&) = delete;
  IMFSampleWrapper& operator=(const IMFSampleWrapper&) = delete;

  // The held picture; read it under Lock() when it is shared between threads.
  vutil::platform::HwSample* Sample() const { return sample_; }
  vutil::Mutex& Lock() { return lock_; }

 private:
  vutil::Mutex lock_;
  vutil::platform::HwSample* sample_;
};

}  // namespace vmedia
