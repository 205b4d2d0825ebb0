// Feeds arbitrary answer bodies through the response check and every answer
// reader of the device management, binding, capability, PTZ, audio and NVR
// operations, with the conversions their closures make of what was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "business/cloud/audio_settings.h"
#include "business/cloud/capability_text.h"
#include "business/cloud/device_binding.h"
#include "business/cloud/device_capability.h"
#include "business/cloud/device_management.h"
#include "business/cloud/fuzz/answer_fuzz.h"
#include "business/cloud/nvr_channels.h"
#include "business/cloud/ptz_capability.h"
#include "business/cloud/ptz_motion.h"

namespace {

using namespace vbusiness::bizZELDevePlat;
using namespace vbusiness::bizZELDevePlat::device;

using fuzzing::readAs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json document;
  if (!fuzzing::checkedAnswer(kDeviceTag, data, size, document)) {
    // Not an answer: still run the text rules over the raw bytes.
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)leadingInteger(text);
    (void)leadingNumber(text);
    return 0;
  }

  readAs(document, readDeviceFailListAnswer);
  readAs(document, deviceAdd::readBindStatusListAnswer);
  readAs(document, deviceAdd::readMoveDeviceListAnswer);
  readAs(document, readDeviceCapabilityAnswer,
         [](const DeviceCapabilityAnswerWire& w) { (void)toDeviceModuleSpec(w.capability); });
  readAs(document, readFishEyeCapabilityAnswer,
         [](const FishEyeCapabilityAnswerWire& w) { (void)toFishEyeCapability(w.result); });
  readAs(document, readFocusCapabilityAnswer,
         [](const FocusCapabilityAnswerWire& w) { (void)leadingIntegers(w.result.focusLimitedRange); });
  readAs(document, readScaleCapabilityAnswer);
  readAs(document, readPtzCapabilityAnswer, [](const PtzCapabilityAnswerWire& w) { (void)toPtzCapability(w.result); });
  readAs(document, readMotorCapabilityAnswer,
         [](const MotorCapabilityAnswerWire& w) { (void)toMotorCapability(w.result); });
  readAs(document, readPtzResetSupportAnswer);
  readAs(document, readZoomSupportAnswer);
  readAs(document, readPresetListAnswer);
  readAs(document, readMicrophoneCapabilityAnswer,
         [](const AudioAnswerWire<MicrophoneCapabilityWire>& w) { (void)toMicrophoneCapability(w.result); });
  readAs(document, readMicrophoneConfigAnswer,
         [](const AudioAnswerWire<MicrophoneConfigWire>& w) { (void)toMicrophoneConfig(w.result); });
  readAs(document, readSpeakerCapabilityAnswer,
         [](const AudioAnswerWire<SpeakerCapabilityWire>& w) { (void)toSpeakerCapability(w.result); });
  readAs(document, readSpeakerConfigAnswer,
         [](const AudioAnswerWire<SpeakerConfigWire>& w) { (void)toSpeakerConfig(w.result); });
  readAs(document, readTalkCapabilityAnswer,
         [](const AudioAnswerWire<TalkCapabilityWire>& w) { (void)toTalkCapability(w.result); });
  readAs(document, readNotAddedIpcAnswer,
         [](const NotAddedIpcAnswerWire& w) { (void)decodeNotAddedIpcs(w.result.list); });
  readAs(document, readAddIpcAnswer);
  readAs(document, readChannelQrCodeAnswer);
  // The record readers one level down, so that bodies need not wrap their
  // records in "result" to reach them.
  readAs(document, readPtzCapabilityWire, [](const PtzCapabilityWire& w) { (void)toPtzCapability(w); });
  readAs(document, readDeviceCapabilityWire, [](const DeviceCapabilityWire& w) { (void)toDeviceModuleSpec(w); });
  readAs(document, readTalkCapabilityWire, [](const TalkCapabilityWire& w) { (void)toTalkCapability(w); });
  readAs(document, readNotAddedIpcInfo, [](const NotAddedIpcInfo& ipc) { (void)decodeNotAddedIpcs({ipc}); });
  readAs(document, readDeviceFailInfo);
  readAs(document, readPresetInfo);
  return 0;
}
