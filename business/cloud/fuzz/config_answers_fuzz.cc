// Feeds arbitrary answer bodies through the response check and every answer
// reader of the SD card, mask and picture switch, OSD and alarm operations,
// the way their closures run them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business/cloud/cloud_request.h"
#include "business/cloud/device_alarm.h"
#include "business/cloud/mask_switch.h"
#include "business/cloud/osd.h"
#include "business/cloud/sd_card.h"
#include "foundation/log.h"

namespace {

using namespace vbusiness::bizZELDevePlat;

template <typename Envelope>
void readAs(const Json& document, void (*read)(const Json&, Envelope&)) {
  Envelope envelope{};
  (void)SafeJson::fromJson(document, envelope, read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers log every refused value; keep the fuzzer's output readable.
  static const bool quiet = [] {
    vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto body = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  Json document;
  const int32_t code = checkCloudResponse(kOsdTag, 0, body, &document);
  if (code < 0 && !document.is_object()) return 0;

  readAs(document, deviceConfig::readMaskInfoAnswer);
  readAs(document, deviceConfig::readSwitchTypeAnswer);
  readAs(document, device::readSdCardAnswer);
  readAs(document, device::readRecordLoopAnswer);
  readAs(document, osd::readOsdCapabilityAnswer);
  readAs(document, osd::readFontDisplayAnswer);
  readAs(document, deviceAlarm::readAlarmFailListAnswer);
  readAs(document, deviceAlarm::readAlarmTypeFailListAnswer);
  osd::OsdInfoWire info;
  if (SafeJson::fromJson(document, info, osd::readOsdInfoAnswer) == 0) {
    (void)osd::toTimeInfo(info.date);
    (void)osd::toTimeInfo(info.week);
    for (const auto& label : info.labelInfoList) (void)osd::toLabelInfo(label);
  }
  // The element readers one level down, so that bodies need not wrap their
  // records to reach them.
  readAs(document, device::readCardInfo);
  readAs(document, osd::readOsdCapability);
  readAs(document, deviceAlarm::readVideoDeviceAlarmFailInfo);
  return 0;
}
