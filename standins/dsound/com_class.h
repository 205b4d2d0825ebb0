// How the DirectSound stand-ins make their creation functions reachable
// through CoCreateInstance as well.
#pragma once

#include "standins/com/com.h"

namespace vutil::platform {

// Registers create under clsid, answering only iid. Returns true, so that a
// file can register from the initialiser of a constant.
template <typename Interface>
bool registerCreator(const Guid& clsid, const Guid& iid, HRESULT (*create)(const Guid*, Interface**, void*)) {
  registerComClass(clsid, [iid, create](const Guid& asked, void** out) -> HRESULT {
    if (!(asked == iid)) return E_NOINTERFACE;
    Interface* object = nullptr;
    const HRESULT hr = create(nullptr, &object, nullptr);
    *out = object;
    return hr;
  });
  return true;
}

}  // namespace vutil::platform
