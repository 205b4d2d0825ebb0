#include "business/cloud/device_list.h"

#include "business/cloud/cloud_request.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kProjectDeviceListPath[] = "/wexa/open/deviceManager/v1/getDeviceListInProjectApplication";
constexpr char kDeviceAppDeviceListPath[] = "/wexa/open/deviceManager/v1/getDeviceListInDeviceApplication";
constexpr char kChannelDeviceListPath[] = "/wexa/open/deviceManager/v1/getChannelDeviceList";
constexpr char kApplicationOverviewPath[] = "/wexa/open/deviceManager/v1/getApplicationOverview";

// Sets key to text when it is not empty; the first member set turns a null
// filter into an object.
void setText(Json& filter, const char* key, const std::string& text) {
  if (!text.empty()) filter[key] = text;
}

Json textArray(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// Both device-list operations share one closure body.
vnet::gateway::CompletionHandler deviceListClosure(DeviceListCompletion completion) {
  return answerClosure<DeviceListWire>(kDeviceTag, readDeviceListAnswer,
                                       [completion = std::move(completion)](int32_t code, const DeviceListWire& wire) {
                                         completion(code, wire.result.total, wire.result.list);
                                       });
}

}  // namespace

// clang-format off
#define ZEL_OVERVIEW_CLASS(name)                                                \
  OverviewCount{"all" #name "Num", &ApplicationOverview::all##name##Num},       \
  OverviewCount{"online" #name "Num", &ApplicationOverview::online##name##Num}, \
  OverviewCount{"error" #name "Num", &ApplicationOverview::error##name##Num}
const std::array<OverviewCount, 42> kApplicationOverviewCounts{{
    ZEL_OVERVIEW_CLASS(Router), ZEL_OVERVIEW_CLASS(Switch), ZEL_OVERVIEW_CLASS(Ac), ZEL_OVERVIEW_CLASS(Ap),
    ZEL_OVERVIEW_CLASS(Cpe), ZEL_OVERVIEW_CLASS(Wvr), ZEL_OVERVIEW_CLASS(Firewall),
    ZEL_OVERVIEW_CLASS(FiberConverter), ZEL_OVERVIEW_CLASS(Olt), ZEL_OVERVIEW_CLASS(Onu), ZEL_OVERVIEW_CLASS(Ipc),
    ZEL_OVERVIEW_CLASS(Nvr), ZEL_OVERVIEW_CLASS(Decoder), ZEL_OVERVIEW_CLASS(SolarPower),
}};
#undef ZEL_OVERVIEW_CLASS
// clang-format on

std::string_view deviceSortFieldName(int32_t field) {
  for (const auto& [number, name] : deviceSortFieldNames) {
    if (number == field) return name;
  }
  return {};
}

void readDevice(const Json& value, Device& device) {
  readText(value, "qrCode", device.qrCode);
  readText(value, "deviceName", device.deviceName);
  readText(value, "deviceType", device.deviceType);
  readNumOnly(value, "deviceStatus", device.deviceStatus);
  readNumOnly(value, "openType", device.openType);
  readNumOnly(value, "openStatus", device.openStatus);
  readText(value, "deviceModel", device.deviceModel);
  readText(value, "ip", device.ip);
  readText(value, "mac", device.mac);
  readText(value, "regionName", device.regionName);
  readText(value, "regionId", device.regionId);
  readNum(value, "channelId", device.channelId);
  readText(value, "parentMac", device.parentMac);
  readText(value, "parentQrCode", device.parentQrCode);
}

void readChannelDevice(const Json& value, ChannelDevice& channel) {
  readText(value, "deviceName", channel.deviceName);
  readText(value, "deviceType", channel.deviceType);
  readNumOnly(value, "deviceStatus", channel.deviceStatus);
  readNumOnly(value, "openStatus", channel.openStatus);
  readText(value, "deviceModel", channel.deviceModel);
  readText(value, "ip", channel.ip);
  readText(value, "mac", channel.mac);
  readNum(value, "channel", channel.channel);
}

void readDeviceListAnswer(const Json& body, DeviceListWire& wire) {
  readNum(body, "total", wire.total);
  readNested(body, "result", [&wire](const Json& result) {
    readNum(result, "total", wire.result.total);
    readList(result, "list", wire.result.list, readDevice);
  });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readChannelDeviceListAnswer(const Json& body, ChannelDeviceListWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readNum(result, "channelNum", wire.channelNum);
    readNum(result, "connectedChannelNum", wire.connectedChannelNum);
    readList(result, "channelList", wire.channelList, readChannelDevice);
  });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readApplicationOverviewAnswer(const Json& body, ApplicationOverviewWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    for (const auto& [key, member] : kApplicationOverviewCounts) readNum(result, key, wire.result.*member);
  });
  readNum(body, kErrorCodeKey, wire.error_code);
}

int32_t getDeviceListInProjectApplication(int32_t start, int32_t limit, const DeviceFilterAnd& filterAnd,
                                          const DeviceFilterOr& filterOr, std::vector<DeviceSortKey> sortKeys,
                                          DeviceListCompletion completion) {
  Json body;
  body["start"] = start;
  body["limit"] = limit;

  Json andFilter;
  setText(andFilter, "regionId", filterAnd.regionId);
  if (filterAnd.deviceStatus != -1) andFilter["deviceStatus"] = filterAnd.deviceStatus;
  setText(andFilter, "ipFloor", filterAnd.ipFloor);
  setText(andFilter, "ipCeilling", filterAnd.ipCeilling);
  if (filterAnd.hasChild == 0 || filterAnd.hasChild == 1) andFilter["hasChild"] = filterAnd.hasChild;
  if (!filterAnd.deviceTypeList.empty()) andFilter["deviceTypeList"] = textArray(filterAnd.deviceTypeList);
  body["filterAnd"] = std::move(andFilter);

  Json orFilter;
  setText(orFilter, "deviceNameLike", filterOr.deviceNameLike);
  setText(orFilter, "deviceModelLike", filterOr.deviceModelLike);
  setText(orFilter, "ipLike", filterOr.ipLike);
  setText(orFilter, "macLike", filterOr.macLike);
  setText(orFilter, "regionNameLike", filterOr.regionNameLike);
  body["filterOr"] = std::move(orFilter);

  if (!sortKeys.empty()) {
    Json sort = Json::array();
    for (const DeviceSortKey& key : sortKeys) {
      sort.push_back(Json::array({std::string(deviceSortFieldName(key.field)), key.descending == 0 ? "asc" : "desc"}));
    }
    body["sort"] = std::move(sort);
  }
  return postCloudRequest(kProjectDeviceListPath, body, deviceListClosure(std::move(completion)));
}

int32_t getDeviceListInDeviceApplication(int32_t start, int32_t limit, int32_t hasChild,
                                         const std::vector<std::string>& deviceTypeList,
                                         DeviceListCompletion completion) {
  Json body;
  body["start"] = start;
  body["limit"] = limit;
  Json filter = Json::object();
  filter["hasChild"] = hasChild;
  if (!deviceTypeList.empty()) filter["deviceTypeList"] = textArray(deviceTypeList);
  body["filterAnd"] = std::move(filter);
  return postCloudRequest(kDeviceAppDeviceListPath, body, deviceListClosure(std::move(completion)));
}

int32_t getChannelDeviceList(const std::string& qrCode, const std::string& mac,
                             ChannelDeviceListCompletion completion) {
  Json body;
  setText(body, "qrCode", qrCode);
  setText(body, "mac", mac);
  return postReading(
      kDeviceTag, kChannelDeviceListPath, body, readChannelDeviceListAnswer,
      [](const ChannelDeviceListWire& wire) {
        return std::tie(wire.channelNum, wire.connectedChannelNum, wire.channelList);
      },
      std::move(completion));
}

int32_t getApplicationOverview(ApplicationOverviewCompletion completion) {
  return postReading(
      kDeviceTag, kApplicationOverviewPath, std::nullopt, readApplicationOverviewAnswer,
      [](const ApplicationOverviewWire& wire) { return std::tie(wire.result); }, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
