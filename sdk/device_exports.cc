// The device list and device management exports: each copies its arguments,
// posts one device or device-adding operation and turns the native result
// into the C records of the header.
#include <string>
#include <vector>

#include "business/cloud/device_binding.h"
#include "business/cloud/device_list.h"
#include "business/cloud/device_management.h"
#include "sdk/c_result.h"
#include "sdk/device_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

namespace device = vbusiness::bizZELDevePlat::device;
namespace deviceAdd = vbusiness::bizZELDevePlat::deviceAdd;
using vsdk::copyText;
using vsdk::ResultStorage;
using vsdk::textArg;

void fillDevice(ZELSDKDevice& out, const device::Device& in) {
  copyText(out.qrCode, in.qrCode);
  copyText(out.deviceName, in.deviceName);
  copyText(out.deviceType, in.deviceType);
  out.deviceStatus = in.deviceStatus;
  out.openType = in.openType;
  out.openStatus = in.openStatus;
  copyText(out.deviceModel, in.deviceModel);
  copyText(out.ip, in.ip);
  copyText(out.mac, in.mac);
  copyText(out.regionName, in.regionName);
  copyText(out.regionId, in.regionId);
  out.channelId = in.channelId;
  copyText(out.parentMac, in.parentMac);
  copyText(out.parentQrCode, in.parentQrCode);
}

void fillFailInfo(ZELSDKDeviceFailInfo& out, const device::DeviceFailInfo& in) {
  copyText(out.qrCode, in.qrCode);
  copyText(out.mac, in.mac);
  out.channelId = in.channelId;
  copyText(out.childMac, in.childMac);
  out.error_code = in.error_code;
}

static_assert(sizeof(ZELSDKApplicationOverview) == device::kApplicationOverviewCounts.size() * sizeof(int32_t),
              "one field per count of the answer");

void fillOverview(ZELSDKApplicationOverview& out, const device::ApplicationOverview& in) {
#define ZELSDK_COPY_CLASS(Class)                  \
  out.all##Class##Num = in.all##Class##Num;       \
  out.online##Class##Num = in.online##Class##Num; \
  out.error##Class##Num = in.error##Class##Num;
  ZELSDK_COPY_CLASS(Router)
  ZELSDK_COPY_CLASS(Switch)
  ZELSDK_COPY_CLASS(Ac)
  ZELSDK_COPY_CLASS(Ap)
  ZELSDK_COPY_CLASS(Cpe)
  ZELSDK_COPY_CLASS(Wvr)
  ZELSDK_COPY_CLASS(Firewall)
  ZELSDK_COPY_CLASS(FiberConverter)
  ZELSDK_COPY_CLASS(Olt)
  ZELSDK_COPY_CLASS(Onu)
  ZELSDK_COPY_CLASS(Ipc)
  ZELSDK_COPY_CLASS(Nvr)
  ZELSDK_COPY_CLASS(Decoder)
  ZELSDK_COPY_CLASS(SolarPower)
#undef ZELSDK_COPY_CLASS
}

void fillBindStatus(ZELSDKDeviceBindStatus& out, const deviceAdd::DeviceBindStatusInfo& in) {
  copyText(out.mac, in.mac);
  out.bind = in.bind;
}

// A page of devices; its total is not delivered.
auto devicePage(ZELSDKCallback callback) {
  return vsdk::builtCompletion(
      callback, [](ResultStorage& storage, int32_t /*total*/, const std::vector<device::Device>& devices) {
        return storage.List<ZELSDKDevice>(devices, fillDevice);
      });
}

auto failList(ZELSDKCallback callback) { return vsdk::listCompletion(callback, &fillFailInfo); }

// The delete and reboot batches share their conversion; an operation
// number other than these two posts nothing.
enum class BatchOperation { kDelete = 0, kReboot = 1 };

int32_t requestOperateDeviceList(ZELSDKCallback callback, const ZELSDKList* devices, int onlyRemove,
                                 BatchOperation operation) {
  std::vector<device::DevListItem> items = vsdk::deviceRefItems(devices);
  switch (operation) {
    case BatchOperation::kDelete:
      return device::deleteDeviceList(std::move(items), onlyRemove, failList(callback));
    case BatchOperation::kReboot:
      return device::rebootDeviceList(std::move(items), failList(callback));
  }
  return 0;
}

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKGetDeviceListInDeviceApplication(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                          int start, int limit, int hasChild, const char** deviceTypes,
                                                          int count) {
  return vsdk::guardedExport("ZELSDKGetDeviceListInDeviceApplication", [&] {
    if (callback.function == nullptr) return -1;
    return device::getDeviceListInDeviceApplication(start, limit, hasChild, vsdk::textList(deviceTypes, count),
                                                    devicePage(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetDeviceListInProjectApplication(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                           int start, int limit,
                                                           const ZELSDKProjectDeviceFilter* filter) {
  return vsdk::guardedExport("ZELSDKGetDeviceListInProjectApplication", [&] {
    if (callback.function == nullptr) return -1;
    vsdk::ProjectDeviceQuery query = vsdk::projectDeviceQuery(filter);
    return device::getDeviceListInProjectApplication(start, limit, query.filterAnd, query.filterOr,
                                                     std::move(query.sortKeys), devicePage(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetApplicationOverview(ZELSDKInstance* /*instance*/, ZELSDKCallback callback) {
  return vsdk::guardedExport("ZELSDKGetApplicationOverview", [&] {
    if (callback.function == nullptr) return -1;
    return device::getApplicationOverview(vsdk::recordCompletion(callback, &fillOverview));
  });
}

ZELSDK_API int32_t ZELSDKModifyDeviceName(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId, const char* childMac,
                                          const char* deviceName) {
  return vsdk::guardedExport("ZELSDKModifyDeviceName", [&] {
    if (callback.function == nullptr) return -1;
    return device::modifyDeviceName(textArg(qrCode), textArg(mac), channelId, textArg(childMac), textArg(deviceName),
                                    vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKDeleteDeviceList(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                          const ZELSDKList* devices, int onlyRemove) {
  return vsdk::guardedExport("ZELSDKDeleteDeviceList", [&] {
    if (callback.function == nullptr) return -1;
    return requestOperateDeviceList(callback, devices, onlyRemove, BatchOperation::kDelete);
  });
}

ZELSDK_API int32_t ZELSDKRebootDeviceList(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                          const ZELSDKList* devices) {
  return vsdk::guardedExport("ZELSDKRebootDeviceList", [&] {
    if (callback.function == nullptr) return -1;
    return requestOperateDeviceList(callback, devices, 0, BatchOperation::kReboot);
  });
}

ZELSDK_API int32_t ZELSDKMoveDeviceListToRegion(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                const char* regionId, const ZELSDKList* devices) {
  return vsdk::guardedExport("ZELSDKMoveDeviceListToRegion", [&] {
    if (callback.function == nullptr) return -1;
    return deviceAdd::moveDeviceListToRegion(textArg(regionId), vsdk::deviceRefItems(devices), failList(callback));
  });
}

ZELSDK_API int32_t ZELSDKBindDeviceByQrCode(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                            const char* deviceUserName, const char* devicePassword) {
  return vsdk::guardedExport("ZELSDKBindDeviceByQrCode", [&] {
    if (callback.function == nullptr) return -1;
    return deviceAdd::bindDeviceByQrCode(textArg(qrCode), textArg(deviceUserName), textArg(devicePassword),
                                         vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetDevicesBindStatus(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char** macs,
                                              int count) {
  return vsdk::guardedExport("ZELSDKGetDevicesBindStatus", [&] {
    if (callback.function == nullptr) return -1;
    return deviceAdd::getBindInfo(vsdk::textList(macs, count), vsdk::listCompletion(callback, &fillBindStatus));
  });
}

}  // extern "C"
