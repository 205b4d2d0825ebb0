// The device-adding operations of the cloud API: binding a device to the
// platform by its QR code and its own credentials, asking which MAC
// addresses are bound already (for example of devices found on the LAN),
// and moving a batch of devices into a region.
//
// The QR codes of a bind and of a move go out as the device code that
// trimDeviceId cuts from them. The device's user name and password go into
// the bind request's body only: no log line carries them and nothing here
// keeps them once the builder has returned.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read). With any code but 0 or a
// positive platform code the list completions get an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"
#include "business/cloud/device_management.h"

namespace vbusiness::bizZELDevePlat::deviceAdd {

struct DeviceBindStatusInfo {
  std::string mac;
  bool bind = false;

  friend bool operator==(const DeviceBindStatusInfo&, const DeviceBindStatusInfo&) = default;
};

using CodeCompletion = std::function<void(int32_t code)>;
using BindStatusCompletion = std::function<void(int32_t code, const std::vector<DeviceBindStatusInfo>& statuses)>;
using MoveCompletion = std::function<void(int32_t code, const std::vector<device::DeviceFailInfo>& failed)>;

int32_t bindDeviceByQrCode(const std::string& qrCode, const std::string& deviceUserName,
                           const std::string& devicePassword, CodeCompletion completion);
int32_t getBindInfo(const std::vector<std::string>& macList, BindStatusCompletion completion);
int32_t moveDeviceListToRegion(const std::string& regionId, std::vector<device::DevListItem> devList,
                               MoveCompletion completion);

// Envelopes: both lists sit at the top level of the answer.
struct BindStatusListWire {
  int32_t error_code = 0;
  std::vector<DeviceBindStatusInfo> result;
};

struct MoveDeviceListWire {
  int32_t error_code = 0;
  std::vector<device::DeviceFailInfo> failList;
};

void readDeviceBindStatusInfo(const Json& value, DeviceBindStatusInfo& info);
void readBindStatusListAnswer(const Json& body, BindStatusListWire& wire);
void readMoveDeviceListAnswer(const Json& body, MoveDeviceListWire& wire);

}  // namespace vbusiness::bizZELDevePlat::deviceAdd
