// The conversions of the capability answers into their C records, apart
// from the exports so that a table of cases can check them directly.
//
// The operations deliver flags, numbers and lists already read by the
// platform's text rules; what is left here is the C side: fixed arrays
// filled up to their capacity with their counts, fish-eye mode names turned
// into numbers, and sampling rates turned from kilohertz texts into hertz.
//
// Thread safety: pure functions over the caller's values; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business/cloud/audio_settings.h"
#include "business/cloud/device_capability.h"
#include "business/cloud/ptz_capability.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// Fills dst from the start with at most N texts, each cut to W - 1 bytes;
// returns how many it filled.
template <size_t N, size_t W>
int32_t copyTexts(char (&dst)[N][W], const std::vector<std::string>& src) {
  const size_t count = std::min(N, src.size());
  for (size_t i = 0; i < count; ++i) copyText(dst[i], W, src[i]);
  return static_cast<int32_t>(count);
}

// Fills dst from the start with at most N values; the rest stays as it is.
template <typename T, size_t N, typename U>
void copyValues(T (&dst)[N], const std::vector<U>& src) {
  const size_t count = std::min(N, src.size());
  for (size_t i = 0; i < count; ++i) dst[i] = static_cast<T>(src[i]);
}

// The number of a fish-eye display mode name (exact, case-sensitive); 0
// for any other name.
uint8_t fishEyeModeFromString(std::string_view name);

// A sampling rate in hertz from the platform's kilohertz text: the text's
// leading decimal number (blanks, sign, digits, point, exponent, as C atof
// reads it; 0 when none) times 1000, rounded to the nearest hertz and
// saturating at the int32 limits.
int32_t samplingRateHz(std::string_view kilohertz);

void fillDeviceCapability(ZELSDKDeviceCapability& out,
                          const vbusiness::bizZELDevePlat::device::IPCDeviceModuleSpec& in);
void fillPtzCapability(ZELSDKPtzCapability& out, const vbusiness::bizZELDevePlat::device::PtzCapability& in);
void fillMotorCapability(ZELSDKMotorCapability& out, const vbusiness::bizZELDevePlat::device::MotorCapability& in);
ZELSDKFocusCapability* makeFocusCapability(ResultStorage& storage, bool focusSupported,
                                           const std::vector<int32_t>& focusLimitedRange);
void fillScaleInfo(ZELSDKScaleInfo& out, const vbusiness::bizZELDevePlat::device::ScaleInfo& in);
void fillFishEyeCapability(ZELSDKFishEyeCapability& out,
                           const vbusiness::bizZELDevePlat::device::FishEyeCapability& in);
void fillMicrophoneCapability(ZELSDKMicrophoneCapability& out,
                              const vbusiness::bizZELDevePlat::device::MicrophoneCapability& in);
void fillSpeakerCapability(ZELSDKSpeakerCapability& out,
                           const vbusiness::bizZELDevePlat::device::SpeakerCapability& in);
void fillTalkCapability(ZELSDKTalkCapability& out, const vbusiness::bizZELDevePlat::device::TalkCapability& in);

}  // namespace vsdk
