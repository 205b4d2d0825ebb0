// The device configuration exports: SD cards and loop recording,
// microphone and speaker settings, the lens mask and the picture switch.
// Each copies its arguments, posts one configuration operation and turns
// the native result into the C record of the header.
#include <string>
#include <vector>

#include "business/cloud/audio_settings.h"
#include "business/cloud/mask_switch.h"
#include "business/cloud/sd_card.h"
#include "sdk/c_result.h"
#include "sdk/config_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

namespace device = vbusiness::bizZELDevePlat::device;
namespace deviceConfig = vbusiness::bizZELDevePlat::deviceConfig;
using vsdk::completion;
using vsdk::Reply;
using vsdk::ResultStorage;
using vsdk::textArg;

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKGetSdCardInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetSdCardInfo", [&] {
    if (callback.function == nullptr) return -1;
    return device::getDeviceSdCardInfo(textArg(qrCode), textArg(mac), channelId,
                                       vsdk::listCompletion(callback, &vsdk::fillCardInfo));
  });
}

ZELSDK_API int32_t ZELSDKFormatSdCard(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                      const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKFormatSdCard", [&] {
    if (callback.function == nullptr) return -1;
    // The channel number names the card as well.
    return device::formatDeviceSdCard(textArg(qrCode), textArg(mac), channelId, channelId,
                                      vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetRecordLoopInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetRecordLoopInfo", [&] {
    if (callback.function == nullptr) return -1;
    return device::getDeviceRecordLoopInfo(textArg(qrCode), textArg(mac), channelId, vsdk::flagCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKModifyRecordLoopInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac, int channelId, int ifLoop) {
  return vsdk::guardedExport("ZELSDKModifyRecordLoopInfo", [&] {
    if (callback.function == nullptr) return -1;
    return device::modifyDeviceRecordLoopInfo(textArg(qrCode), textArg(mac), channelId, ifLoop != 0,
                                              vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetMicrophoneConfig(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetMicrophoneConfig", [&] {
    if (callback.function == nullptr) return -1;
    return device::getMicrophoneConfig(textArg(qrCode), textArg(mac), channelId,
                                       vsdk::recordCompletion(callback, &vsdk::fillMicrophoneConfig));
  });
}

ZELSDK_API int32_t ZELSDKSetMicrophoneConfig(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId, const char* mute, int volume,
                                             const char* noiseCancelling, const char* echoCancelling) {
  return vsdk::guardedExport("ZELSDKSetMicrophoneConfig", [&] {
    if (callback.function == nullptr) return -1;
    return device::setMicrophoneConfig(textArg(qrCode), textArg(mac), channelId, textArg(mute), volume,
                                       textArg(noiseCancelling), textArg(echoCancelling),
                                       vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetSpeakerConfig(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetSpeakerConfig", [&] {
    if (callback.function == nullptr) return -1;
    return device::getSpeakerConfig(textArg(qrCode), textArg(mac), channelId,
                                    vsdk::recordCompletion(callback, &vsdk::fillSpeakerConfig));
  });
}

ZELSDK_API int32_t ZELSDKSetSpeakerConfig(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId, const char* mute, int volume,
                                          const char* outputDeviceType) {
  return vsdk::guardedExport("ZELSDKSetSpeakerConfig", [&] {
    if (callback.function == nullptr) return -1;
    return device::setSpeakerConfig(textArg(qrCode), textArg(mac), channelId, textArg(mute), volume,
                                    textArg(outputDeviceType), vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetMaskInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetMaskInfo", [&] {
    if (callback.function == nullptr) return -1;
    return deviceConfig::getMaskInfo(textArg(qrCode), textArg(mac), channelId, vsdk::flagCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKSetMaskInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId, int enabled) {
  return vsdk::guardedExport("ZELSDKSetMaskInfo", [&] {
    if (callback.function == nullptr) return -1;
    return deviceConfig::setMaskInfo(textArg(qrCode), textArg(mac), channelId, enabled != 0,
                                     vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetSwitchType(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetSwitchType", [&] {
    if (callback.function == nullptr) return -1;
    return deviceConfig::getSwitchType(
        textArg(qrCode), textArg(mac), channelId,
        completion(callback, [](Reply& reply, int32_t code, deviceConfig::ScreenFlipType flip,
                                deviceConfig::ScreenRotateType rotate) {
          if (code != 0) return reply.Send(code, nullptr);
          ResultStorage storage;
          ZELSDKSwitchType* result = storage.One<ZELSDKSwitchType>();
          result->flip = flip;
          result->rotate = rotate;
          reply.Send(0, result);
        }));
  });
}

ZELSDK_API int32_t ZELSDKSetSwitchType(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, int flip, int rotate) {
  return vsdk::guardedExport("ZELSDKSetSwitchType", [&] {
    if (callback.function == nullptr) return -1;
    // Both enumerations have an int32 base, so every int is one of their
    // values; the platform judges the others.
    return deviceConfig::setSwitchType(
        textArg(qrCode), textArg(mac), channelId, static_cast<deviceConfig::ScreenFlipType>(flip),
        static_cast<deviceConfig::ScreenRotateType>(rotate), vsdk::codeOnlyCompletion(callback));
  });
}

}  // extern "C"
