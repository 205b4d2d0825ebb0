#include "business/cloud/device_management.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/trim_device_id.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kDeleteDeviceListPath[] = "/wexa/open/deviceManager/v1/deleteDeviceList";
constexpr char kRebootDeviceListPath[] = "/wexa/open/deviceManager/v1/rebootDeviceList";
constexpr char kModifyDeviceNamePath[] = "/wexa/open/deviceManager/v1/modifyDeviceName";

void setText(Json& object, const char* key, const std::string& text) {
  if (!text.empty()) object[key] = text;
}

vnet::gateway::CompletionHandler failListClosure(DeviceFailListCompletion completion) {
  return answerClosure<DeviceFailListWire>(
      kDeviceTag, readDeviceFailListAnswer,
      [completion = std::move(completion)](int32_t code, const DeviceFailListWire& wire) {
        completion(code, wire.failList);
      });
}

}  // namespace

Json devListJson(const std::vector<DevListItem>& devList, bool writeChannelId, bool trimQrCode) {
  Json array = Json::array();
  for (const DevListItem& item : devList) {
    Json element;  // stays null when nothing is written
    if (!item.qrCode.empty())
      element["qrCode"] = trimQrCode ? vbusiness::discover::trimDeviceId(item.qrCode) : item.qrCode;
    setText(element, "mac", item.mac);
    if (writeChannelId && item.channelId > 0) element["channelId"] = item.channelId;
    setText(element, "childMac", item.childMac);
    array.push_back(std::move(element));
  }
  return array;
}

void readDeviceFailInfo(const Json& value, DeviceFailInfo& info) {
  readText(value, "qrCode", info.qrCode);
  readText(value, "mac", info.mac);
  readNum(value, "channelId", info.channelId);
  readText(value, "childMac", info.childMac);
  readNum(value, "error_code", info.error_code);
}

void readDeviceFailListAnswer(const Json& body, DeviceFailListWire& wire) {
  readList(body, "failList", wire.failList, readDeviceFailInfo);
  readNum(body, kErrorCodeKey, wire.error_code);
}

int32_t deleteDeviceList(std::vector<DevListItem> devList, int32_t onlyRemove, DeviceFailListCompletion completion) {
  Json body;
  body["onlyRemove"] = onlyRemove;
  body["devList"] = devListJson(devList, /*writeChannelId=*/true, /*trimQrCode=*/false);
  return postCloudRequest(kDeleteDeviceListPath, body, failListClosure(std::move(completion)));
}

int32_t rebootDeviceList(std::vector<DevListItem> devList, DeviceFailListCompletion completion) {
  Json body;
  body["devList"] = devListJson(devList, /*writeChannelId=*/false, /*trimQrCode=*/false);
  return postCloudRequest(kRebootDeviceListPath, body, failListClosure(std::move(completion)));
}

int32_t modifyDeviceName(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         const std::string& childMac, const std::string& deviceName, CodeCompletion completion) {
  Json body;
  setText(body, "qrCode", qrCode);
  setText(body, "mac", mac);
  if (channelId > 0) body["channelId"] = channelId;
  setText(body, "childMac", childMac);
  body["deviceName"] = deviceName;
  return postCodeOnly(kDeviceTag, kModifyDeviceNamePath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
