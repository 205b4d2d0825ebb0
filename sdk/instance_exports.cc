// The instance and key exports.
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/sdk_instance.h"

extern "C" {

ZELSDK_API ZELSDKInstance* ZELSDKCreateInstance(void) {
  try {
    return vsdk::createInstance();
  } catch (const std::exception& error) {
    vsdk::reportExportFailure("ZELSDKCreateInstance", error.what());
  } catch (...) {
    vsdk::reportExportFailure("ZELSDKCreateInstance", "unknown exception");
  }
  return nullptr;
}

ZELSDK_API int32_t ZELSDKDestroyInstance(ZELSDKInstance* instance) {
  return vsdk::guardedExport("ZELSDKDestroyInstance", [&] {
    vsdk::destroyInstance(instance);
    return 0;
  });
}

ZELSDK_API int32_t ZELSDKSetAKSK(ZELSDKInstance* instance, const char* accessKey, const char* secretKey) {
  return vsdk::guardedExport("ZELSDKSetAKSK", [&] { return vsdk::setInstanceKeys(instance, accessKey, secretKey); });
}

}  // extern "C"
