// The alarm exports: the manual alarm of one channel, and the switches of
// alarm types, alarm inputs and alarm outputs for a set of channels, which
// deliver the channels that could not be switched.
#include <string>
#include <vector>

#include "business/cloud/device_alarm.h"
#include "business/cloud/video_device.h"
#include "sdk/c_result.h"
#include "sdk/device_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

namespace deviceAlarm = vbusiness::bizZELDevePlat::deviceAlarm;
namespace device = vbusiness::bizZELDevePlat::device;
using vsdk::copyText;
using vsdk::textArg;

// Converts one failed channel to its C record; listCompletion receives this function as the
// converter for the alarm input and output switches.
void fillChannelFailInfo(ZELSDKVideoDeviceFailInfo& out, const device::VideoDeviceFailInfo& in) {
  copyText(out.qrCode, in.qrCode);
  copyText(out.mac, in.mac);
  out.channelId = in.channelId;
  out.errorCode = in.errorCode;
}

// Carries alarmType besides the channel, because one request can switch several types on a channel
// and the caller must learn which of them failed.
void fillAlarmFailInfo(ZELSDKVideoDeviceAlarmFailInfo& out, const deviceAlarm::VideoDeviceAlarmFailInfo& in) {
  copyText(out.qrCode, in.qrCode);
  copyText(out.mac, in.mac);
  out.channelId = in.channelId;
  out.errorCode = in.errorCode;
  out.alarmType = in.alarmType;
}

// Copies the caller's types into a list of its own. The range ends at what arrayCount returns, not
// at the raw count; a result of 0 gives an empty list, even for a null pointer.
std::vector<int32_t> alarmTypeList(const int* types, int count) {
  const size_t n = vsdk::arrayCount(types, count);
  return std::vector<int32_t>(types, types + n);
}

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKTriggerManualAlarm(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId, int action) {
  // The lambda captures the parameters by reference, so it has to run before this export returns;
  // deferring it would leave the references dangling.
  return vsdk::guardedExport("ZELSDKTriggerManualAlarm", [&] {
    // The outcome is delivered through the callback, so a call without a function is refused with
    // -1 before any request is made. The other exports here do the same.
    if (callback.function == nullptr) return -1;
    return deviceAlarm::triggerManualAlarm(textArg(qrCode), textArg(mac), channelId, action,
                                           vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKSetEnableByAlarmType(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                              const ZELSDKVideoDeviceID* devices, int deviceCount,
                                              const int* alarmTypes, int alarmTypeCount, int enable) {
  return vsdk::guardedExport("ZELSDKSetEnableByAlarmType", [&] {
    if (callback.function == nullptr) return -1;
    // Passes two independent lists, channels and types, in a single request. Any nonzero enable
    // switches on, so 1 and -1 mean the same and only 0 switches off.
    return deviceAlarm::setEnableByAlarmType(vsdk::videoDeviceIds(devices, deviceCount),
                                             alarmTypeList(alarmTypes, alarmTypeCount), enable != 0,
                                             vsdk::listCompletion(callback, &fillAlarmFailInfo));
  });
}

// Takes no alarm types, so failures are reported per channel through fillChannelFailInfo.
ZELSDK_API int32_t ZELSDKSetAlarmInputEnable(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                             const ZELSDKVideoDeviceID* devices, int deviceCount, int enable) {
  return vsdk::guardedExport("ZELSDKSetAlarmInputEnable", [&] {
    if (callback.function == nullptr) return -1;
    return deviceAlarm::setAlarmInputEnable(vsdk::videoDeviceIds(devices, deviceCount), enable != 0,
                                            vsdk::listCompletion(callback, &fillChannelFailInfo));
  });
}

// Mirrors the input switch, with the same argument conversion and failure record; a change to
// either conversion usually belongs in both.
ZELSDK_API int32_t ZELSDKSetAlarmOutputEnable(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                              const ZELSDKVideoDeviceID* devices, int deviceCount, int enable) {
  return vsdk::guardedExport("ZELSDKSetAlarmOutputEnable", [&] {
    if (callback.function == nullptr) return -1;
    return deviceAlarm::setAlarmOutputEnable(vsdk::videoDeviceIds(devices, deviceCount), enable != 0,
                                             vsdk::listCompletion(callback, &fillChannelFailInfo));
  });
}

}  // extern "C"
