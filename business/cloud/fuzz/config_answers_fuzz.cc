// Feeds arbitrary answer bodies through the response check and every answer
// reader of the SD card, mask and picture switch, OSD and alarm operations,
// the way their closures run them.
#include <cstddef>
#include <cstdint>

#include "business/cloud/device_alarm.h"
#include "business/cloud/fuzz/answer_fuzz.h"
#include "business/cloud/mask_switch.h"
#include "business/cloud/osd.h"
#include "business/cloud/sd_card.h"

namespace {

using namespace vbusiness::bizZELDevePlat;
using fuzzing::readAs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json document;
  if (!fuzzing::checkedAnswer(kOsdTag, data, size, document)) return 0;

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
