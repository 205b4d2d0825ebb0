// The PTZ motion and preset exports: moving a camera channel, returning it
// to its reset position, and listing, storing, going to and deleting its
// presets. Each copies its arguments and posts one PTZ operation; the
// platform judges directions, speeds and preset identifiers.
#include <string>
#include <vector>

#include "business/cloud/ptz_motion.h"
#include "sdk/c_result.h"
#include "sdk/config_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

namespace device = vbusiness::bizZELDevePlat::device;
using vsdk::textArg;

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKPtzMotionCtrl(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, int direction, int speed) {
  return vsdk::guardedExport("ZELSDKPtzMotionCtrl", [&] {
    if (callback.function == nullptr) return -1;
    return device::motionCtrl(textArg(qrCode), textArg(mac), channelId, direction, speed,
                              vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKResetPtzPosition(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKResetPtzPosition", [&] {
    if (callback.function == nullptr) return -1;
    return device::resetPtzDevicePosition(textArg(qrCode), textArg(mac), channelId, vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetAllPresets(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetAllPresets", [&] {
    if (callback.function == nullptr) return -1;
    return device::getAllPresets(textArg(qrCode), textArg(mac), channelId,
                                 vsdk::listCompletion(callback, &vsdk::fillPresetInfo));
  });
}

ZELSDK_API int32_t ZELSDKOperatePreset(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, const char* presetId, int override,
                                       const char* presetName) {
  return vsdk::guardedExport("ZELSDKOperatePreset", [&] {
    if (callback.function == nullptr) return -1;
    return device::operatePreset(textArg(qrCode), textArg(mac), channelId, textArg(presetId), override != 0,
                                 textArg(presetName), vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKExecutePreset(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, const char* presetId) {
  return vsdk::guardedExport("ZELSDKExecutePreset", [&] {
    if (callback.function == nullptr) return -1;
    return device::executePreset(textArg(qrCode), textArg(mac), channelId, textArg(presetId),
                                 vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKDeletePreset(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                      const char* mac, int channelId, const char* presetId) {
  return vsdk::guardedExport("ZELSDKDeletePreset", [&] {
    if (callback.function == nullptr) return -1;
    return device::deletePreset(textArg(qrCode), textArg(mac), channelId, textArg(presetId),
                                vsdk::codeOnlyCompletion(callback));
  });
}

}  // extern "C"
