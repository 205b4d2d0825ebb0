// The OSD and watermark exports: the OSD capability and settings of a
// channel, changing them, font blinking, and the watermark labels. Each
// copies its arguments, posts one OSD operation and turns the native
// result into the C records of the header.
#include <string>
#include <vector>

#include "business/cloud/osd.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/osd_records.h"
#include "sdk/record_completions.h"

namespace {

namespace osd = vbusiness::bizZELDevePlat::osd;
using vsdk::textArg;

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKGetDeviceOsdCapability(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                const char* qrCode, const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetDeviceOsdCapability", [&] {
    if (callback.function == nullptr) return -1;
    return osd::getDeviceOsdCapability(textArg(qrCode), textArg(mac), channelId,
                                       vsdk::builtCompletion(callback, &vsdk::makeOsdCapability));
  });
}

ZELSDK_API int32_t ZELSDKGetDeviceOsdInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetDeviceOsdInfo", [&] {
    if (callback.function == nullptr) return -1;
    return osd::getDeviceOsdInfo(textArg(qrCode), textArg(mac), channelId,
                                 vsdk::builtCompletion(callback, &vsdk::makeOsdInfo));
  });
}

ZELSDK_API int32_t ZELSDKModifyDeviceOsdInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId, const ZELSDKOsdInfo* info) {
  return vsdk::guardedExport("ZELSDKModifyDeviceOsdInfo", [&] {
    if (callback.function == nullptr) return -1;
    const vsdk::OsdModification request = vsdk::requestModifyDeviceOsdInfo(info);
    return osd::modifyDeviceOsdInfo(textArg(qrCode), textArg(mac), channelId, request.date, request.week, request.font,
                                    request.labels, vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetFontDisplay(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                        const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetFontDisplay", [&] {
    if (callback.function == nullptr) return -1;
    return osd::getFontDisplay(textArg(qrCode), textArg(mac), channelId, vsdk::flagCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKModifyFontDisplay(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId, int ifBlink) {
  return vsdk::guardedExport("ZELSDKModifyFontDisplay", [&] {
    if (callback.function == nullptr) return -1;
    return osd::modifyFontDisplay(textArg(qrCode), textArg(mac), channelId, ifBlink != 0,
                                  vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKModifyOsdWatermarkBasicInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                     const char* qrCode, const char* mac, int channelId,
                                                     int maxLabelNumber, int maxSolidSequence, const char* color,
                                                     int fontSize) {
  return vsdk::guardedExport("ZELSDKModifyOsdWatermarkBasicInfo", [&] {
    if (callback.function == nullptr) return -1;
    return osd::modifyDeviceOsdWatermarkBasicInfo(textArg(qrCode), textArg(mac), channelId, maxLabelNumber,
                                                  maxSolidSequence, textArg(color), fontSize,
                                                  vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKModifyOsdWatermarkDynamicInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                       const char* qrCode, const char* mac, int channelId,
                                                       const char* content, int horizontalCoordinate,
                                                       int verticalCoordinate) {
  return vsdk::guardedExport("ZELSDKModifyOsdWatermarkDynamicInfo", [&] {
    if (callback.function == nullptr) return -1;
    return osd::addDeviceOsdWatermarkDynamicLabelInfo(textArg(qrCode), textArg(mac), channelId, textArg(content),
                                                      horizontalCoordinate, verticalCoordinate,
                                                      vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKModifyOsdWatermarkSolidInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                     const char* qrCode, const char* mac, int channelId, int sequence,
                                                     const char* content, int horizontalCoordinate,
                                                     int verticalCoordinate, int ifShow) {
  return vsdk::guardedExport("ZELSDKModifyOsdWatermarkSolidInfo", [&] {
    if (callback.function == nullptr) return -1;
    return osd::modifyDeviceOsdWatermarkSolidLabelInfo(textArg(qrCode), textArg(mac), channelId, sequence,
                                                       textArg(content), horizontalCoordinate, verticalCoordinate,
                                                       ifShow, vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKClearOsdWatermarkInfo(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                               const char* qrCode, const char* mac, int channelId, int type) {
  return vsdk::guardedExport("ZELSDKClearOsdWatermarkInfo", [&] {
    if (callback.function == nullptr) return -1;
    return osd::clearDeviceOsdWatermarkInfo(textArg(qrCode), textArg(mac), channelId, type,
                                            vsdk::codeOnlyCompletion(callback));
  });
}

}  // extern "C"
