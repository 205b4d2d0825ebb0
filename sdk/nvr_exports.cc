// The NVR channel exports: the channels of an NVR with their cameras, the
// NVR's search for cameras and what it found, adding cameras with their
// logins, and the QR code and unbinding of one channel.
#include <cstddef>
#include <string>
#include <vector>

#include "business/cloud/device_list.h"
#include "business/cloud/nvr_channels.h"
#include "sdk/c_result.h"
#include "sdk/device_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

// A found camera is copied into the record that adds it as it is.
static_assert(offsetof(ZELSDKAddIpc, uuid) == offsetof(ZELSDKNotAddedIpc, uuid) &&
              offsetof(ZELSDKAddIpc, ip) == offsetof(ZELSDKNotAddedIpc, ip) &&
              offsetof(ZELSDKAddIpc, port) == offsetof(ZELSDKNotAddedIpc, port) &&
              offsetof(ZELSDKAddIpc, connectProtocol) == offsetof(ZELSDKNotAddedIpc, connectProtocol) &&
              offsetof(ZELSDKAddIpc, activateStatus) == offsetof(ZELSDKNotAddedIpc, activateStatus) &&
              sizeof(ZELSDKNotAddedIpc) <= offsetof(ZELSDKAddIpc, username));

namespace device = vbusiness::bizZELDevePlat::device;
using vsdk::completion;
using vsdk::copyText;
using vsdk::fieldText;
using vsdk::Reply;
using vsdk::ResultStorage;
using vsdk::textArg;

void fillChannelDevice(ZELSDKChannelDevice& out, const device::ChannelDevice& in) {
  copyText(out.deviceName, in.deviceName);
  copyText(out.deviceType, in.deviceType);
  out.deviceStatus = in.deviceStatus;
  out.openStatus = in.openStatus;
  copyText(out.deviceModel, in.deviceModel);
  copyText(out.ip, in.ip);
  copyText(out.mac, in.mac);
  out.channel = in.channel;
}

void fillNotAddedIpc(ZELSDKNotAddedIpc& out, const device::NotAddedIpcInfo& in) {
  copyText(out.uuid, in.uuid);
  copyText(out.ip, in.ip);
  copyText(out.port, in.port);
  copyText(out.connectProtocol, in.connectProtocol);
  out.activateStatus = in.activateStatus;
}

void fillAddIpcResult(ZELSDKAddIpcResult& out, const device::AddIpcResult& in) {
  copyText(out.uuid, in.uuid);
  out.error_code = in.errorCode;
  copyText(out.message, in.message);
}

// The caller's cameras to add, in order; a camera's name is not sent.
std::vector<device::AddIpcInfo> addIpcItems(const ZELSDKList* ipcs) {
  std::vector<device::AddIpcInfo> items;
  if (ipcs == nullptr) return items;
  const auto* in = static_cast<const ZELSDKAddIpc*>(ipcs->items);
  const size_t n = vsdk::arrayCount(in, ipcs->count);
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    device::AddIpcInfo item;
    item.uuid = fieldText(in[i].uuid);
    item.ip = fieldText(in[i].ip);
    item.port = fieldText(in[i].port);
    item.connectProtocol = fieldText(in[i].connectProtocol);
    item.activateStatus = in[i].activateStatus;
    item.username = fieldText(in[i].username);
    item.password = fieldText(in[i].password);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKGetChannelDeviceList(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac) {
  return vsdk::guardedExport("ZELSDKGetChannelDeviceList", [&] {
    if (callback.function == nullptr) return -1;
    return device::getChannelDeviceList(
        textArg(qrCode), textArg(mac),
        completion(callback, [](Reply& reply, int32_t code, int32_t channelNum, int32_t connectedChannelNum,
                                const std::vector<device::ChannelDevice>& channels) {
          if (code != 0) return reply.Send(code, nullptr);
          ResultStorage storage;
          ZELSDKChannelDeviceList* list = storage.One<ZELSDKChannelDeviceList>();
          list->channelNum = channelNum;
          list->connectedChannelNum = connectedChannelNum;
          list->items = storage.Array<ZELSDKChannelDevice>(channels.size());
          list->count = vsdk::clampCount(channels.size());
          for (size_t i = 0; i < channels.size(); ++i) fillChannelDevice(list->items[i], channels[i]);
          reply.Send(0, list);
        }));
  });
}

ZELSDK_API int32_t ZELSDKGetDiscoverIPCbyNVR(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac) {
  return vsdk::guardedExport("ZELSDKGetDiscoverIPCbyNVR", [&] {
    if (callback.function == nullptr) return -1;
    return device::discoverIpcByNvr(textArg(qrCode), textArg(mac), vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetNotAddedIpcInfoByNvr(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                 const char* qrCode, const char* mac) {
  return vsdk::guardedExport("ZELSDKGetNotAddedIpcInfoByNvr", [&] {
    if (callback.function == nullptr) return -1;
    return device::getNotAddedIpcInfoByNvr(textArg(qrCode), textArg(mac),
                                           completion(callback, [](Reply& reply, int32_t code, bool finished,
                                                                   const std::vector<device::NotAddedIpcInfo>& ipcs) {
                                             if (code != 0) return reply.Send(code, nullptr);
                                             ResultStorage storage;
                                             ZELSDKNotAddedIpcResult* result = storage.One<ZELSDKNotAddedIpcResult>();
                                             result->finished = finished;
                                             result->ipcList = storage.List<ZELSDKNotAddedIpc>(ipcs, fillNotAddedIpc);
                                             reply.Send(0, result);
                                           }));
  });
}

ZELSDK_API int32_t ZELSDKAddIpcListToNvr(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                         const char* mac, const char* activatePassword, const ZELSDKList* ipcs) {
  return vsdk::guardedExport("ZELSDKAddIpcListToNvr", [&] {
    if (callback.function == nullptr) return -1;
    return device::addIpcListToNvr(textArg(qrCode), textArg(mac), textArg(activatePassword), addIpcItems(ipcs),
                                   vsdk::listCompletion(callback, &fillAddIpcResult));
  });
}

ZELSDK_API int32_t ZELSDKGetNvrChannelQrCode(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKGetNvrChannelQrCode", [&] {
    if (callback.function == nullptr) return -1;
    return device::getNvrChannelQrCode(textArg(qrCode), textArg(mac), channelId, vsdk::textCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKUnbindNvrChannel(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId) {
  return vsdk::guardedExport("ZELSDKUnbindNvrChannel", [&] {
    if (callback.function == nullptr) return -1;
    return device::unbindNvrChannel(textArg(qrCode), textArg(mac), channelId, vsdk::codeOnlyCompletion(callback));
  });
}

}  // extern "C"
