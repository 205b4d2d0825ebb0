// Lock and Unlock of a DirectSound stand-in's ring, shared by the capture
// and the output buffers: one region out at a time, handed out as one or two
// parts where it wraps.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "standins/com/com.h"
#include "standins/dsound/dsound_capture.h"

namespace vutil::platform {

// Checks the region itself; `mutex` guards `locked`.
inline HRESULT lockRing(std::vector<uint8_t>& ring, std::mutex& mutex, bool& locked, uint32_t offset, uint32_t bytes,
                        void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2) {
  const auto size = static_cast<uint32_t>(ring.size());
  if (part1 == nullptr || bytes1 == nullptr || offset >= size || bytes == 0 || bytes > size) {
    return DSERR_INVALIDPARAM;
  }
  std::lock_guard hold(mutex);
  if (locked) return DSERR_INVALIDCALL;
  locked = true;
  const uint32_t first = std::min(bytes, size - offset);
  *part1 = ring.data() + offset;
  *bytes1 = first;
  if (part2 != nullptr) *part2 = first < bytes ? ring.data() : nullptr;
  if (bytes2 != nullptr) *bytes2 = bytes - first;
  return S_OK;
}

// Ends the region and wakes whoever waits on `unlocked` for it.
inline HRESULT unlockRing(std::mutex& mutex, bool& locked, std::condition_variable& unlocked) {
  {
    std::lock_guard hold(mutex);
    if (!locked) return DSERR_INVALIDCALL;
    locked = false;
  }
  unlocked.notify_all();
  return S_OK;
}

}  // namespace vutil::platform
