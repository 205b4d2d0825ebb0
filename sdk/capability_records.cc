#include "sdk/capability_records.h"

#include <climits>
#include <cmath>

namespace vsdk {

namespace device = vbusiness::bizZELDevePlat::device;

uint8_t fishEyeModeFromString(std::string_view name) {
  struct Mode {
    std::string_view name;
    uint8_t number;
  };
  static constexpr Mode kModes[] = {
      {"360D", ZELSDK_FISHEYE_MODE_360D},
      {"180D", ZELSDK_FISHEYE_MODE_180D},
      {"cylinder", ZELSDK_FISHEYE_MODE_CYLINDER},
      {"longitude", ZELSDK_FISHEYE_MODE_LONGITUDE},
      {"calib", ZELSDK_FISHEYE_MODE_CALIB},
      {"win_plane_top_quad", ZELSDK_FISHEYE_MODE_WIN_PLANE_TOP_QUAD},
      {"win_plane_top", ZELSDK_FISHEYE_MODE_WIN_PLANE_TOP},
      {"win_plane_wall", ZELSDK_FISHEYE_MODE_WIN_PLANE_WALL},
      {"latitude", ZELSDK_FISHEYE_MODE_LATITUDE},
  };
  for (const Mode& mode : kModes) {
    if (mode.name == name) return mode.number;
  }
  return ZELSDK_FISHEYE_MODE_UNKNOWN;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t samplingRateHz(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

  // The significant digits as an integer and a power of ten beside it; 18
  // digits are far more than a rate in hertz can use, the rest only scale.
  constexpr uint64_t kRoomForADigit = 100000000000000000ull;
  uint64_t mantissa = 0;
  int64_t exponent = 0;
  bool anyDigit = false;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    anyDigit = true;
    if (mantissa < kRoomForADigit) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(text[at] - '0');
    } else {
      ++exponent;
    }
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && isDigit(text[at]); ++at) {
      anyDigit = true;
      if (mantissa < kRoomForADigit) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(text[at] - '0');
        --exponent;
      }
    }
  }
  if (!anyDigit || mantissa == 0) return 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    size_t e = at + 1;
    bool negativeExponent = false;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) negativeExponent = text[e++] == '-';
    if (e < text.size() && isDigit(text[e])) {
      int64_t value = 0;
      for (; e < text.size() && isDigit(text[e]); ++e) value = std::min<int64_t>(value * 10 + (text[e] - '0'), 100000);
      exponent += negativeExponent ? -value : value;
    }
  }
  exponent += 3;  // kilohertz to hertz
  // Beyond these powers the result is 0 or saturated anyway.
  exponent = std::clamp<int64_t>(exponent, -400, 400);
  const long double hz = std::round(static_cast<long double>(mantissa) * std::pow(10.0L, static_cast<int>(exponent)));
  if (negative) return hz >= -static_cast<long double>(INT32_MIN) ? INT32_MIN : static_cast<int32_t>(-hz);
  return hz >= static_cast<long double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(hz);
}

void fillDeviceCapability(ZELSDKDeviceCapability& out, const device::IPCDeviceModuleSpec& in) {
  out.led = in.led;
  out.local_storage = in.localStorage;
  out.ptz = in.ptz;
  out.motor = in.motor;
  out.msg_push = in.msgPush;
  out.msg_alarm = in.msgAlarm;
  out.alarm_in_enable = in.alarmInEnable;
  out.alarm_out_enable = in.alarmOutEnable;
  out.smart_codec = in.smartCodec;
  out.fish_eye = in.fishEye;
  out.lens_mask = in.lensMask;
  out.iris_first = in.irisFirst;
  out.playback_scale = in.playbackScale;
  out.multi_sensor = in.multiSensor;
  out.target_track = in.targetTrack;
  out.gb28181 = in.gb28181;
  out.lte = in.lte;
  out.relayVersionCount = copyTexts(out.relay_support_versions, in.relaySupportVersions);
  out.streamingVersionCount = copyTexts(out.streaming_support_versions, in.streamingSupportVersions);
  out.videoCodecCount = copyTexts(out.video_codec, in.videoCodec);
  out.audioCount = copyTexts(out.audio, in.audio);
}

void fillPtzCapability(ZELSDKPtzCapability& out, const device::PtzCapability& in) {
  copyValues(out.position_pan_range, in.positionPanRange);
  copyValues(out.position_tilt_range, in.positionTiltRange);
  copyValues(out.position_zoom_range, in.positionZoomRange);
  out.speed_pan_max = in.speedPanMax;
  out.speed_tilt_max = in.speedTiltMax;
  out.speed_zoom_max = in.speedZoomMax;
  copyTexts(out.eflip_mode, in.eflipMode);
  copyTexts(out.reverse_mode, in.reverseMode);
  copyText(out.home_position_mode, in.homePositionMode);
  out.absolute_move_supported = in.absoluteMoveSupported;
  out.relative_move_supported = in.relativeMoveSupported;
  out.continuous_move_supported = in.continuousMoveSupported;
  out.scan_supported = in.scanSupported;
  copyTexts(out.scan_support_type_list, in.scanSupportTypeList);
  out.preset_supported = in.presetSupported;
  out.preset_number_max = in.presetNumberMax;
  out.tour_supported = in.tourSupported;
  out.tour_number_max = in.tourNumberMax;
  out.tour_spots_number_max = in.tourSpotsNumberMax;
  copyValues(out.tour_recurring_times_range, in.tourRecurringTimesRange);
  copyValues(out.tour_recurring_duration_range, in.tourRecurringDurationRange);
  copyValues(out.tour_stay_time_range, in.tourStayTimeRange);
  out.pattern_supported = in.patternSupported;
  out.pattern_number_max = in.patternNumberMax;
  out.pattern_spots_number_max = in.patternSpotsNumberMax;
  out.park_supported = in.parkSupported;
  copyTexts(out.park_support_mode_list, in.parkSupportModeList);
  copyValues(out.park_time_range, in.parkTimeRange);
  out.plan_supported = in.planSupported;
  copyTexts(out.plan_support_type_list, in.planSupportTypeList);
  copyValues(out.plan_resume_time_range, in.planResumeTimeRange);
  out.plan_number_of_oneday_max = in.planNumberOfOnedayMax;
  out.poweroff_save_supported = in.poweroffSaveSupported;
  copyValues(out.poweroff_save_time_range, in.poweroffSaveTimeRange);
  out.elevation_angle_max = in.elevationAngleMax;
  out.limit_supported = in.limitSupported;
  out.calibrate_supported = in.calibrateSupported;
  out.scan_tour_supported = in.scanTourSupported;
  out.multipoint_tour_supported = in.multipointTourSupported;
  out.panorama_supported = in.panoramaSupported;
  out.picture_number = in.pictureNumber;
  out.overlap_width_percent = in.overlapWidthPercent;
  out.panorama_x_coord_start = in.panoramaXCoordStart;
  out.panorama_x_coord_end = in.panoramaXCoordEnd;
  out.distortion_correction_k1 = in.distortionCorrectionK1;
  out.distortion_correction_k2 = in.distortionCorrectionK2;
  copyValues(out.zoom_multiple_range, in.zoomMultipleRange);
  copyTexts(out.extend_zoom_method, in.extendZoomMethod);
  copyValues(out.beyond_move_range, in.beyondMoveRange);
  out.position3D_unsupported = in.position3DUnsupported;
  out.pan_tilt_rotate_sync_unsupported = in.panTiltRotateSyncUnsupported;
  out.quick_tour_unsupported = in.quickTourUnsupported;
  out.quick_park_unsupported = in.quickParkUnsupported;
  out.preset_image_freeze_unsupported = in.presetImageFreezeUnsupported;
  copyValues(out.app_zoom_multiple_range, in.appZoomMultipleRange);
  out.zoom_limit_supported = in.zoomLimitSupported;
  copyValues(out.zoom_limit_multiple_list, in.zoomLimitMultipleList);
  out.angle_relative_move_supported = in.angleRelativeMoveSupported;
  copyTexts(out.dynamic_zoom_multiple_range, in.dynamicZoomMultipleRange);
  copyValues(out.dynamic_zoom_multiple_type, in.dynamicZoomMultipleType);
  out.ptz_lock_supported = in.ptzLockSupported;
}

void fillMotorCapability(ZELSDKMotorCapability& out, const device::MotorCapability& in) {
  out.x_coord_min = in.xCoordMin;
  out.x_coord_max = in.xCoordMax;
  out.y_coord_min = in.yCoordMin;
  out.y_coord_max = in.yCoordMax;
  out.x_max_speed = in.xMaxSpeed;
  out.y_max_speed = in.yMaxSpeed;
  out.simultaneous = in.simultaneous;
  out.preset = in.preset;
  out.calibrate = in.calibrate;
  out.scan_tour = in.scanTour;
  out.multipoint_tour = in.multipointTour;
  out.panorama = in.panorama;
  out.picture_number = in.pictureNumber;
  out.overlap_width_percent = in.overlapWidthPercent;
  out.panorama_x_coord_start = in.panoramaXCoordStart;
  out.panorama_x_coord_end = in.panoramaXCoordEnd;
  out.distortion_correction_k1 = in.distortionCorrectionK1;
  out.distortion_correction_k2 = in.distortionCorrectionK2;
}

ZELSDKFocusCapability* makeFocusCapability(ResultStorage& storage, bool focusSupported,
                                           const std::vector<int32_t>& focusLimitedRange) {
  ZELSDKFocusCapability* focus = storage.One<ZELSDKFocusCapability>();
  focus->focusSupported = focusSupported;
  focus->focusLimitedRange = storage.Array<int32_t>(focusLimitedRange.size());
  focus->count = clampCount(focusLimitedRange.size());
  std::copy(focusLimitedRange.begin(), focusLimitedRange.end(), focus->focusLimitedRange);
  return focus;
}

void fillScaleInfo(ZELSDKScaleInfo& out, const device::ScaleInfo& in) {
  copyText(out.scale, in.scale);
  copyText(out.changePts, in.changePts);
}

namespace {

template <size_t N>
void copyModes(uint8_t (&dst)[N], const std::vector<std::string>& names) {
  const size_t count = std::min(N, names.size());
  for (size_t i = 0; i < count; ++i) dst[i] = fishEyeModeFromString(names[i]);
}

template <size_t N>
int32_t copyRates(int32_t (&dst)[N], const std::vector<std::string>& kilohertz) {
  const size_t count = std::min(N, kilohertz.size());
  for (size_t i = 0; i < count; ++i) dst[i] = samplingRateHz(kilohertz[i]);
  return static_cast<int32_t>(count);
}

}  // namespace

void fillFishEyeCapability(ZELSDKFishEyeCapability& out, const device::FishEyeCapability& in) {
  copyTexts(out.set_mode, in.setMode);
  copyModes(out.top_display_mode, in.topDisplayMode);
  copyModes(out.wall_display_mode, in.wallDisplayMode);
  copyText(out.invalid_pixel, in.invalidPixel);
  out.osd_in_video = in.osdInVideo;
  copyText(out.video_type, in.videoType);
  out.center_calibration = in.centerCalibration;
  out.circle_center_x = in.circleCenterX;
  out.circle_center_y = in.circleCenterY;
  out.radius = in.radius;
}

void fillMicrophoneCapability(ZELSDKMicrophoneCapability& out, const device::MicrophoneCapability& in) {
  out.aec = in.aec;
  out.vad = in.vad;
  out.mute = in.mute;
  out.volume = in.volume;
  out.noiseCancelling = in.noiseCancelling;
  out.echoCancelling = in.echoCancelling;
  out.samplingRateCount = copyRates(out.samplingRate, in.samplingRate);
}

void fillSpeakerCapability(ZELSDKSpeakerCapability& out, const device::SpeakerCapability& in) {
  out.mute = in.mute;
  out.volume = in.volume;
  copyTexts(out.outputDeviceList, in.outputDeviceList);
  out.outputDeviceType = in.outputDeviceType;
  out.samplingRateCount = copyRates(out.samplingRate, in.samplingRate);
}

void fillTalkCapability(ZELSDKTalkCapability& out, const device::TalkCapability& in) {
  fillMicrophoneCapability(out.microphone, in.microphoneCapability);
  fillSpeakerCapability(out.speaker, in.speakerCapability);
  out.talkSupport = in.talkSupport;
}

}  // namespace vsdk
