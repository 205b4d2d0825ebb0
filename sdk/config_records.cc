#include "sdk/config_records.h"

#include "business/cloud/capability_text.h"
#include "sdk/c_result.h"

namespace vsdk {

namespace device = vbusiness::bizZELDevePlat::device;

void fillCardInfo(ZELSDKCardInfo& out, const device::CardInfo& in) {
  out.index = in.index;
  copyText(out.permission, in.permission);
  copyText(out.totalSpace, in.totalSpace);
  copyText(out.freeSpace, in.freeSpace);
  copyText(out.status, in.status);
}

void fillMicrophoneConfig(ZELSDKMicrophoneConfig& out, const device::MicrophoneConfig& in) {
  out.mute = in.mute;
  out.volume = vbusiness::bizZELDevePlat::leadingInteger(in.volume);
  out.noiseCancelling = in.noiseCancelling;
  out.echoCancelling = in.echoCancelling;
}

void fillSpeakerConfig(ZELSDKSpeakerConfig& out, const device::SpeakerConfig& in) {
  out.mute = in.mute;
  out.volume = vbusiness::bizZELDevePlat::leadingInteger(in.volume);
  copyText(out.outputDeviceType, in.outputDeviceType);
}

void fillPresetInfo(ZELSDKPresetInfo& out, const device::PresetInfo& in) {
  copyText(out.presetId, in.presetId);
  copyText(out.name, in.name);
  out.readOnly = in.readOnly != 0;
}

}  // namespace vsdk
