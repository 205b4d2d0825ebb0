/*
 * Keeps a per-thread initialisation count and a process-wide table that maps class ids to
 * factories under a mutex. CoCreateInstance checks the calling thread's count, finds the factory
 * and lets it build the object, which ComObject::Release later deletes. So a class must be
 * registered, and the creating thread initialised, before the call.
 */
#include "standins/com/com.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace vutil::platform {

namespace {

thread_local int tInitCount = 0;

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<Guid, ComFactory>> classes;
};

// Built on first use: stand-ins register from their own static set-up, whose
// order against this file is not fixed.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

uint32_t ComObject::Release() {
  // fetch_sub returns the count before the drop, hence the extra 1. Acquire-release order makes
  // other threads' writes to the object visible before the delete.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT CoInitialize(void* /*reserved*/) { return tInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // An unmatched call leaves the count at 0 instead of driving it negative.
  if (tInitCount > 0) --tInitCount;
}

int comInitCount() { return tInitCount; }

void registerComClass(const Guid& clsid, ComFactory factory) {
  Registry& r = registry();
  std::lock_guard hold(r.mutex);
  // Replacing in place keeps ids unique, so a lookup meets at most one entry.
  for (auto& entry : r.classes) {
    if (entry.first == clsid) {
      entry.second = std::move(factory);
      return;
    }
  }
  r.classes.emplace_back(clsid, std::move(factory));
}

void unregisterComClass(const Guid& clsid) {
  Registry& r = registry();
  std::lock_guard hold(r.mutex);
  std::erase_if(r.classes, [&](const auto& entry) { return entry.first == clsid; });
}

HRESULT CoCreateInstance(const Guid& clsid, void* /*outer*/, uint32_t /*context*/, const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (tInitCount == 0) return CO_E_NOTINITIALIZED;
  // A copy, so that unregistering the class on another thread cannot destroy the factory during
  // the call.
  ComFactory factory;
  {
    Registry& r = registry();
    std::lock_guard hold(r.mutex);
    for (const auto& entry : r.classes) {
      if (entry.first == clsid) factory = entry.second;
    }
  }
  // Called outside the lock: a factory may create further objects.
  return factory ? factory(iid, out) : REGDB_E_CLASSNOTREG;
}

void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes); }
void CoTaskMemFree(void* memory) { std::free(memory); }

}  // namespace vutil::platform
