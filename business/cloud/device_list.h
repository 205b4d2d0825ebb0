// The device-list operations of the cloud API: pages of the devices of the
// project and of the device application, the devices on the channels of a
// multi-channel device, and the per-class device counts. The records listed
// here carry the qrCode, mac and channelId by which every other device
// operation names a device.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

struct Device {
  std::string qrCode;
  std::string deviceName;
  std::string deviceType;
  int32_t deviceStatus = -1;
  int32_t openType = 0;
  int32_t openStatus = 0;
  std::string deviceModel;
  std::string ip;
  std::string mac;
  std::string regionName;
  std::string regionId;
  int32_t channelId = -1;
  std::string parentMac;
  std::string parentQrCode;
};

struct ChannelDevice {
  std::string deviceName;
  std::string deviceType;
  int32_t deviceStatus = -1;
  int32_t openStatus = 0;
  std::string deviceModel;
  std::string ip;
  std::string mac;
  int32_t channel = -1;
};

// For each of 14 device classes: all devices, those online, those in error.
struct ApplicationOverview {
  int32_t allRouterNum = 0, onlineRouterNum = 0, errorRouterNum = 0;
  int32_t allSwitchNum = 0, onlineSwitchNum = 0, errorSwitchNum = 0;
  int32_t allAcNum = 0, onlineAcNum = 0, errorAcNum = 0;
  int32_t allApNum = 0, onlineApNum = 0, errorApNum = 0;
  int32_t allCpeNum = 0, onlineCpeNum = 0, errorCpeNum = 0;
  int32_t allWvrNum = 0, onlineWvrNum = 0, errorWvrNum = 0;
  int32_t allFirewallNum = 0, onlineFirewallNum = 0, errorFirewallNum = 0;
  int32_t allFiberConverterNum = 0, onlineFiberConverterNum = 0, errorFiberConverterNum = 0;
  int32_t allOltNum = 0, onlineOltNum = 0, errorOltNum = 0;
  int32_t allOnuNum = 0, onlineOnuNum = 0, errorOnuNum = 0;
  int32_t allIpcNum = 0, onlineIpcNum = 0, errorIpcNum = 0;
  int32_t allNvrNum = 0, onlineNvrNum = 0, errorNvrNum = 0;
  int32_t allDecoderNum = 0, onlineDecoderNum = 0, errorDecoderNum = 0;
  int32_t allSolarPowerNum = 0, onlineSolarPowerNum = 0, errorSolarPowerNum = 0;

  friend bool operator==(const ApplicationOverview&, const ApplicationOverview&) = default;
};

// Each member of the overview with its JSON key, in read order.
using OverviewCount = std::pair<const char*, int32_t ApplicationOverview::*>;
extern const std::array<OverviewCount, 42> kApplicationOverviewCounts;

struct DeviceFilterAnd {
  std::string regionId;
  int32_t deviceStatus = -1;  // -1: not set
  std::string ipFloor;
  std::string ipCeilling;  // the platform's spelling
  int32_t hasChild = 0;    // sent only when 0 or 1
  std::vector<std::string> deviceTypeList;
};

struct DeviceFilterOr {
  std::string deviceNameLike;
  std::string deviceModelLike;
  std::string ipLike;
  std::string macLike;
  std::string regionNameLike;
};

struct DeviceSortKey {
  int32_t field = 0;       // a number of deviceSortFieldNames
  int32_t descending = 0;  // 0 ascending, else descending
};

// Sort-field number to the field name sent; fixed, read without a lock.
inline constexpr std::array<std::pair<int32_t, std::string_view>, 5> deviceSortFieldNames{{
    {1, "deviceType"},
    {2, "deviceStatus"},
    {3, "ip"},
    {4, "mac"},
    {5, "deviceName"},
}};

// The name of a sort field; "" for a number the table does not hold.
std::string_view deviceSortFieldName(int32_t field);

using DeviceListCompletion = std::function<void(int32_t code, int32_t total, const std::vector<Device>& devices)>;
using ChannelDeviceListCompletion = std::function<void(int32_t code, int32_t channelNum, int32_t connectedChannelNum,
                                                       const std::vector<ChannelDevice>& channels)>;
using ApplicationOverviewCompletion = std::function<void(int32_t code, const ApplicationOverview& overview)>;

int32_t getDeviceListInProjectApplication(int32_t start, int32_t limit, const DeviceFilterAnd& filterAnd,
                                          const DeviceFilterOr& filterOr, std::vector<DeviceSortKey> sortKeys,
                                          DeviceListCompletion completion);
int32_t getDeviceListInDeviceApplication(int32_t start, int32_t limit, int32_t hasChild,
                                         const std::vector<std::string>& deviceTypeList,
                                         DeviceListCompletion completion);
// With both texts empty the body is the text "null".
int32_t getChannelDeviceList(const std::string& qrCode, const std::string& mac, ChannelDeviceListCompletion completion);
// Sends no body; the cloud API service sends "{}" in its place.
int32_t getApplicationOverview(ApplicationOverviewCompletion completion);

// Wire records and the readers of whole answer bodies, exposed so that the
// readers can be driven directly.
struct DevicePageWire {
  int32_t total = 0;
  std::vector<Device> list;
};

struct DeviceListWire {
  int32_t total = 0;  // the top-level "total": read, never delivered
  DevicePageWire result;
  int32_t error_code = 0;
};

struct ChannelDeviceListWire {
  int32_t channelNum = 0;
  int32_t connectedChannelNum = 0;
  std::vector<ChannelDevice> channelList;
  int32_t error_code = 0;
};

struct ApplicationOverviewWire {
  ApplicationOverview result;
  int32_t error_code = 0;
};

void readDevice(const Json& value, Device& device);
void readChannelDevice(const Json& value, ChannelDevice& channel);
void readDeviceListAnswer(const Json& body, DeviceListWire& wire);
void readChannelDeviceListAnswer(const Json& body, ChannelDeviceListWire& wire);
void readApplicationOverviewAnswer(const Json& body, ApplicationOverviewWire& wire);

}  // namespace vbusiness::bizZELDevePlat::device
