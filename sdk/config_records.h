// The conversions of the device configuration answers (SD cards,
// microphone and speaker settings, picture switch) and of presets into
// their C records, apart from the exports so that a table of cases can
// check them directly.
//
// Thread safety: pure functions over the caller's values; any thread.
#pragma once

#include "business/cloud/audio_settings.h"
#include "business/cloud/ptz_motion.h"
#include "business/cloud/sd_card.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

void fillCardInfo(ZELSDKCardInfo& out, const vbusiness::bizZELDevePlat::device::CardInfo& in);
// The volume text by the integer rule (C atoi, saturating).
void fillMicrophoneConfig(ZELSDKMicrophoneConfig& out, const vbusiness::bizZELDevePlat::device::MicrophoneConfig& in);
void fillSpeakerConfig(ZELSDKSpeakerConfig& out, const vbusiness::bizZELDevePlat::device::SpeakerConfig& in);
// readOnly is 1 for any value but 0.
void fillPresetInfo(ZELSDKPresetInfo& out, const vbusiness::bizZELDevePlat::device::PresetInfo& in);

}  // namespace vsdk
