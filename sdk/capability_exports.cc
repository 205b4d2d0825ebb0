// The capability exports: device, PTZ, motor, focus, playback scale, zoom
// and position-reset support, fish-eye, microphone, speaker and talk. Each
// copies its arguments, posts one capability operation and turns the
// native result into the C record of the header.
#include <string>
#include <vector>

#include "business/cloud/audio_settings.h"
#include "business/cloud/device_capability.h"
#include "business/cloud/ptz_capability.h"
#include "sdk/c_result.h"
#include "sdk/capability_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

namespace device = vbusiness::bizZELDevePlat::device;
using vsdk::textArg;

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKGetDeviceCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetDeviceCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getDeviceCapability(textArg(qrCode), textArg(mac), channelId,
                                       vsdk::recordCompletion(callback, &vsdk::fillDeviceCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetPtzCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetPtzCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getPtzCapability(textArg(qrCode), textArg(mac), channelId,
                                    vsdk::recordCompletion(callback, &vsdk::fillPtzCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetMotorCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetMotorCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getMotorCapability(textArg(qrCode), textArg(mac), channelId,
                                      vsdk::recordCompletion(callback, &vsdk::fillMotorCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetFocusCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetFocusCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getFocusCapability(textArg(qrCode), textArg(mac), channelId,
                                      vsdk::builtCompletion(callback, &vsdk::makeFocusCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetScaleCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetScaleCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getScaleCapability(textArg(qrCode), textArg(mac), channelId,
                                      vsdk::listCompletion(callback, &vsdk::fillScaleInfo));
  });
}

ZELSDK_API int32_t ZELSDKGetPtzZoomSupport(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetPtzZoomSupport", [&] {
    if (callback.function == nullptr) return -1;
    return device::getDeviceZoomSupport(textArg(qrCode), textArg(mac), channelId, vsdk::flagCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetPtzResetSupport(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetPtzResetSupport", [&] {
    if (callback.function == nullptr) return -1;
    return device::getPtzDeviceResetSupport(textArg(qrCode), textArg(mac), channelId, vsdk::flagCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetFishEyeCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetFishEyeCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getFishEyeCapability(textArg(qrCode), textArg(mac), channelId,
                                        vsdk::recordCompletion(callback, &vsdk::fillFishEyeCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetMicrophoneCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                 const char* qrCode, const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetMicrophoneCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getMicrophoneCapability(textArg(qrCode), textArg(mac), channelId,
                                           vsdk::recordCompletion(callback, &vsdk::fillMicrophoneCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetSpeakerCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetSpeakerCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getSpeakerCapability(textArg(qrCode), textArg(mac), channelId,
                                        vsdk::recordCompletion(callback, &vsdk::fillSpeakerCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetTalkCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetTalkCapability", [&] {
    if (callback.function == nullptr) return -1;
    return device::getTalkCapability(textArg(qrCode), textArg(mac), channelId,
                                     vsdk::recordCompletion(callback, &vsdk::fillTalkCapability));
  });
}

}  // extern "C"
