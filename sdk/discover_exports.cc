// The LAN discovery export. Unlike the cloud exports it answers on the
// discovery pass's own thread, and returns 0 rather than a request id.
#include <vector>

#include "business/discover/discovered_device.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"

extern "C" {

ZELSDK_API int32_t ZELSDKDiscoverDevice(ZELSDKInstance* /*instance*/, ZELSDKCallback callback) {
  return vsdk::guardedExport("ZELSDKDiscoverDevice", [&]() -> int32_t {
    if (callback.function == nullptr) return -1;
    return vbusiness::discover::StartDeviceDiscovery(
        [callback](int32_t code, const std::vector<ZELSDKDiscoveredDevice>* devices) {
          // The vector outlives this call; the caller's copy must not.
          ZELSDKList list{};
          if (devices != nullptr && !devices->empty()) {
            list.count = static_cast<int32_t>(devices->size());
            list.items = const_cast<ZELSDKDiscoveredDevice*>(devices->data());
          }
          ZELSDKResponse response{};
          response.code = code;
          response.data = code == 0 ? &list : nullptr;
          callback.function(callback.userData, &response);
        });
  });
}

}  // extern "C"
