#include "business/cloud/device_binding.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/trim_device_id.h"

namespace vbusiness::bizZELDevePlat::deviceAdd {
namespace {

constexpr char kBindDeviceByQrCodePath[] = "/wexa/open/deviceManager/v1/bindDeviceByQrCode";
constexpr char kGetBindInfoPath[] = "/vms/open/deviceConfig/v1/getBindInfo";
constexpr char kMoveDeviceListToRegionPath[] = "/wexa/open/deviceManager/v1/moveDeviceListToRegion";

}  // namespace

void readDeviceBindStatusInfo(const Json& value, DeviceBindStatusInfo& info) {
  readText(value, "mac", info.mac);
  readBool(value, "bind", info.bind);
}

void readBindStatusListAnswer(const Json& body, BindStatusListWire& wire) {
  readNum(body, kErrorCodeKey, wire.error_code);
  readList(body, "result", wire.result, readDeviceBindStatusInfo);
}

void readMoveDeviceListAnswer(const Json& body, MoveDeviceListWire& wire) {
  readNum(body, kErrorCodeKey, wire.error_code);
  readList(body, "failList", wire.failList, device::readDeviceFailInfo);
}

int32_t bindDeviceByQrCode(const std::string& qrCode, const std::string& deviceUserName,
                           const std::string& devicePassword, CodeCompletion completion) {
  Json body;
  body["qrCode"] = vbusiness::discover::trimDeviceId(qrCode);
  body["deviceUserName"] = deviceUserName;
  body["devicePassword"] = devicePassword;
  return postCodeOnly(kDeviceAddTag, kBindDeviceByQrCodePath, body, std::move(completion));
}

int32_t getBindInfo(const std::vector<std::string>& macList, BindStatusCompletion completion) {
  Json body;
  Json macs = Json::array();
  for (const std::string& mac : macList) macs.push_back(mac);
  body["macList"] = std::move(macs);
  return postReading(
      kDeviceAddTag, kGetBindInfoPath, body, readBindStatusListAnswer,
      [](const BindStatusListWire& wire) { return std::tie(wire.result); }, std::move(completion));
}

int32_t moveDeviceListToRegion(const std::string& regionId, std::vector<device::DevListItem> devList,
                               MoveCompletion completion) {
  Json body;
  body["regionId"] = regionId;
  body["devList"] = device::devListJson(devList, /*writeChannelId=*/true, /*trimQrCode=*/true);
  return postReading(
      kDeviceAddTag, kMoveDeviceListToRegionPath, body, readMoveDeviceListAnswer,
      [](const MoveDeviceListWire& wire) { return std::tie(wire.failList); }, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::deviceAdd
