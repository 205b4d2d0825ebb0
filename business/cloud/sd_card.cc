#include "business/cloud/sd_card.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kGetDeviceSdCardInfoPath[] = "/vms/open/deviceConfig/v1/getDeviceSdCardInfo";
constexpr char kFormatDeviceSdCardPath[] = "/vms/open/deviceConfig/v1/formatDeviceSdCard";
constexpr char kGetDeviceRecordLoopInfoPath[] = "/vms/open/deviceConfig/v1/getDeviceRecordLoopInfo";
constexpr char kModifyDeviceRecordLoopInfoPath[] = "/vms/open/deviceConfig/v1/modifyDeviceRecordLoopInfo";

}  // namespace

void readCardInfo(const Json& value, CardInfo& card) {
  readNum(value, "index", card.index);
  readText(value, "permission", card.permission);
  readText(value, "totalSpace", card.totalSpace);
  readText(value, "freeSpace", card.freeSpace);
  readText(value, "recordDuration", card.recordDuration);
  readText(value, "recordStartTime", card.recordStartTime);
  readText(value, "status", card.status);
}

void readSdCardAnswer(const Json& body, std::vector<CardInfo>& cards) {
  readNested(body, "result", [&cards](const Json& result) { readList(result, "cardInfoList", cards, readCardInfo); });
}

void readRecordLoopAnswer(const Json& body, bool& ifLoop) {
  readNested(body, "result", [&ifLoop](const Json& result) { readBool(result, "ifLoop", ifLoop); });
}

int32_t getDeviceSdCardInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            SdCardCompletion completion) {
  return postReading(
      kDeviceTag, kGetDeviceSdCardInfoPath, channelBody(qrCode, mac, channelId), readSdCardAnswer,
      [](const std::vector<CardInfo>& cards) { return cards; }, std::move(completion));
}

int32_t formatDeviceSdCard(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t cardIndex,
                           StorageCodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["cardIndex"] = cardIndex;
  return postCodeOnly(kDeviceTag, kFormatDeviceSdCardPath, body, std::move(completion));
}

int32_t getDeviceRecordLoopInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                RecordLoopCompletion completion) {
  return postReading(
      kDeviceTag, kGetDeviceRecordLoopInfoPath, channelBody(qrCode, mac, channelId), readRecordLoopAnswer,
      [](bool ifLoop) { return ifLoop; }, std::move(completion));
}

int32_t modifyDeviceRecordLoopInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, bool ifLoop,
                                   StorageCodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["ifLoop"] = ifLoop;
  return postCodeOnly(kDeviceTag, kModifyDeviceRecordLoopInfoPath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
