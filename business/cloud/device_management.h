// The device-management operations of the cloud API: deleting and
// rebooting a batch of listed devices, and renaming one device. A batch
// answers with the devices for which the action failed.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read). With any code but 0 or a
// positive platform code the batch completions get an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

// One device of a batch request.
struct DevListItem {
  std::string qrCode;
  std::string mac;
  int32_t channelId = -1;  // 0 or less: the device itself, no channel
  std::string childMac;
};

// One device for which a batch action failed.
struct DeviceFailInfo {
  std::string qrCode;
  std::string mac;
  int32_t channelId = -1;
  std::string childMac;
  int32_t error_code = 0;  // the platform's code for this device

  friend bool operator==(const DeviceFailInfo&, const DeviceFailInfo&) = default;
};

using DeviceFailListCompletion = std::function<void(int32_t code, const std::vector<DeviceFailInfo>& failed)>;
using CodeCompletion = std::function<void(int32_t code)>;

int32_t deleteDeviceList(std::vector<DevListItem> devList, int32_t onlyRemove, DeviceFailListCompletion completion);
// Sends no "channelId" in its items: a reboot acts on whole devices.
int32_t rebootDeviceList(std::vector<DevListItem> devList, DeviceFailListCompletion completion);
int32_t modifyDeviceName(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         const std::string& childMac, const std::string& deviceName, CodeCompletion completion);

// The "devList" array of a batch body. Each item becomes an object of its
// non-empty texts (and "channelId" when writeChannelId and it is above 0);
// an item with nothing to write becomes null. With trimQrCode the QR code is
// sent as the device code trimDeviceId cuts from it (tested before the cut,
// so a short code is sent as "").
Json devListJson(const std::vector<DevListItem>& devList, bool writeChannelId, bool trimQrCode);

// The envelope of a batch answer: the top-level "failList", not a member of
// "result".
struct DeviceFailListWire {
  std::vector<DeviceFailInfo> failList;
  int32_t error_code = 0;
};

void readDeviceFailInfo(const Json& value, DeviceFailInfo& info);
void readDeviceFailListAnswer(const Json& body, DeviceFailListWire& wire);

}  // namespace vbusiness::bizZELDevePlat::device
