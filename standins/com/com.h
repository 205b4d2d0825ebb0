// The small COM layer the audio and video stand-ins share: counted
// per-thread initialisation, reference-counted objects, and CoCreateInstance
// over a table of class factories that each stand-in registers in.
//
// Result values keep their Windows numbers so that logs print the codes the
// callers expect. CoCreateInstance, like Windows, refuses a thread that has
// not initialised COM (CO_E_NOTINITIALIZED), so a caller that forgets its own
// CoInitialize on a worker thread fails here as it would there.
//
// Thread safety: every function may be called from any thread; the
// initialisation count is the calling thread's own. An object's AddRef and
// Release may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vutil::platform {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr uint32_t CLSCTX_ALL = 0x17;

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The base of every stand-in interface: one reference at creation, the last
// Release deletes the object.
class ComObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  uint32_t AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release();

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// Releases *object when set and clears it.
template <typename T>
void safeRelease(T** object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

// S_OK on the thread's first call, S_FALSE on a nested one; each call needs
// its CoUninitialize.
HRESULT CoInitialize(void* reserved = nullptr);
void CoUninitialize();
// The calling thread's initialisation count.
int comInitCount();

// Makes a new object of the class answering iid in *out (one reference).
using ComFactory = std::function<HRESULT(const Guid& iid, void** out)>;
// Adds or replaces the factory of clsid.
void registerComClass(const Guid& clsid, ComFactory factory);
void unregisterComClass(const Guid& clsid);

HRESULT CoCreateInstance(const Guid& clsid, void* outer, uint32_t context, const Guid& iid, void** out);

void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* memory);

}  // namespace vutil::platform
