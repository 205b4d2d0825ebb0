// The PTZ capability operations of the cloud API for one camera channel:
// what its pan-tilt-zoom mechanics and its motor can do, and whether it can
// reset its position and zoom. The capability answers carry every number and
// flag as text; capability_text.h has the rules that turn them back, and a
// range or mode list is passed on whole, in the order received.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/capability_text.h"
#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

struct PtzCapability {
  std::vector<float> positionPanRange;
  std::vector<float> positionTiltRange;
  std::vector<float> positionZoomRange;
  float speedPanMax = 0;
  float speedTiltMax = 0;
  float speedZoomMax = 0;
  std::vector<std::string> eflipMode;
  std::vector<std::string> reverseMode;
  std::string homePositionMode;
  bool absoluteMoveSupported = false;
  bool relativeMoveSupported = false;
  bool continuousMoveSupported = false;
  bool scanSupported = false;
  std::vector<std::string> scanSupportTypeList;
  bool presetSupported = false;
  int32_t presetNumberMax = 0;
  bool tourSupported = false;
  int32_t tourNumberMax = 0;
  int32_t tourSpotsNumberMax = 0;
  std::vector<int32_t> tourRecurringTimesRange;
  std::vector<int32_t> tourRecurringDurationRange;
  std::vector<int32_t> tourStayTimeRange;
  bool patternSupported = false;
  int32_t patternNumberMax = 0;
  int32_t patternSpotsNumberMax = 0;
  bool parkSupported = false;
  std::vector<std::string> parkSupportModeList;
  std::vector<int32_t> parkTimeRange;
  bool planSupported = false;
  std::vector<std::string> planSupportTypeList;
  std::vector<int32_t> planResumeTimeRange;
  int32_t planNumberOfOnedayMax = 0;
  bool poweroffSaveSupported = false;
  std::vector<int32_t> poweroffSaveTimeRange;
  int32_t elevationAngleMax = 0;
  bool limitSupported = false;
  bool calibrateSupported = false;
  bool scanTourSupported = false;
  bool multipointTourSupported = false;
  bool panoramaSupported = false;
  int32_t pictureNumber = 0;
  float overlapWidthPercent = 0;
  int32_t panoramaXCoordStart = 0;
  int32_t panoramaXCoordEnd = 0;
  float distortionCorrectionK1 = 0;
  float distortionCorrectionK2 = 0;
  std::vector<float> zoomMultipleRange;
  std::vector<std::string> extendZoomMethod;
  std::vector<float> beyondMoveRange;
  bool position3DUnsupported = false;
  bool panTiltRotateSyncUnsupported = false;
  bool quickTourUnsupported = false;
  bool quickParkUnsupported = false;
  bool presetImageFreezeUnsupported = false;
  std::vector<float> appZoomMultipleRange;
  bool zoomLimitSupported = false;
  std::vector<int32_t> zoomLimitMultipleList;
  bool angleRelativeMoveSupported = false;
  std::vector<std::string> dynamicZoomMultipleRange;  // kept as texts, unlike the type list beside it
  std::vector<int32_t> dynamicZoomMultipleType;
  bool ptzLockSupported = false;

  friend bool operator==(const PtzCapability&, const PtzCapability&) = default;
};

struct MotorCapability {
  int32_t xCoordMin = 0;
  int32_t xCoordMax = 0;
  int32_t yCoordMin = 0;
  int32_t yCoordMax = 0;
  int32_t xMaxSpeed = 0;
  int32_t yMaxSpeed = 0;
  bool simultaneous = false;
  bool preset = false;
  bool calibrate = false;
  bool scanTour = false;
  bool multipointTour = false;
  bool panorama = false;
  int32_t pictureNumber = 0;
  float overlapWidthPercent = 0;
  int32_t panoramaXCoordStart = 0;
  int32_t panoramaXCoordEnd = 0;
  float distortionCorrectionK1 = 0;
  float distortionCorrectionK2 = 0;

  friend bool operator==(const MotorCapability&, const MotorCapability&) = default;
};

using PtzCapabilityCompletion = std::function<void(int32_t code, const PtzCapability& capability)>;
using MotorCapabilityCompletion = std::function<void(int32_t code, const MotorCapability& capability)>;
using SupportCompletion = std::function<void(int32_t code, bool supported)>;

// Every body carries "channelId", 0 included; "qrCode" and "mac" only when
// not empty.
int32_t getPtzCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         PtzCapabilityCompletion completion);
int32_t getMotorCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                           MotorCapabilityCompletion completion);
// The flags must be JSON booleans ("positionResetSupport", "zoomSupport").
int32_t getPtzDeviceResetSupport(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                 SupportCompletion completion);
int32_t getDeviceZoomSupport(const std::string& qrCode, const std::string& mac, int32_t channelId,
                             SupportCompletion completion);

// Wire records, one text (or list of texts) per key, in read order.
// clang-format off
#define ZEL_PTZ_CAPABILITY_ROWS(X)                                                  \
  X(position_pan_range,               NumberList,  positionPanRange)                \
  X(position_tilt_range,              NumberList,  positionTiltRange)               \
  X(position_zoom_range,              NumberList,  positionZoomRange)               \
  X(speed_pan_max,                    Number,      speedPanMax)                     \
  X(speed_tilt_max,                   Number,      speedTiltMax)                    \
  X(speed_zoom_max,                   Number,      speedZoomMax)                    \
  X(eflip_mode,                       TextList,    eflipMode)                       \
  X(reverse_mode,                     TextList,    reverseMode)                     \
  X(home_position_mode,               Text,        homePositionMode)                \
  X(absolute_move_supported,          Flag,        absoluteMoveSupported)           \
  X(relative_move_supported,          Flag,        relativeMoveSupported)           \
  X(continuous_move_supported,        Flag,        continuousMoveSupported)         \
  X(scan_supported,                   Flag,        scanSupported)                   \
  X(scan_support_type_list,           TextList,    scanSupportTypeList)             \
  X(preset_supported,                 Flag,        presetSupported)                 \
  X(preset_number_max,                Integer,     presetNumberMax)                 \
  X(tour_supported,                   Flag,        tourSupported)                   \
  X(tour_number_max,                  Integer,     tourNumberMax)                   \
  X(tour_spots_number_max,            Integer,     tourSpotsNumberMax)              \
  X(tour_recurring_times_range,       IntegerList, tourRecurringTimesRange)         \
  X(tour_recurring_duration_range,    IntegerList, tourRecurringDurationRange)      \
  X(tour_stay_time_range,             IntegerList, tourStayTimeRange)               \
  X(pattern_supported,                Flag,        patternSupported)                \
  X(pattern_number_max,               Integer,     patternNumberMax)                \
  X(pattern_spots_number_max,         Integer,     patternSpotsNumberMax)           \
  X(park_supported,                   Flag,        parkSupported)                   \
  X(park_support_mode_list,           TextList,    parkSupportModeList)             \
  X(park_time_range,                  IntegerList, parkTimeRange)                   \
  X(plan_supported,                   Flag,        planSupported)                   \
  X(plan_support_type_list,           TextList,    planSupportTypeList)             \
  X(plan_resume_time_range,           IntegerList, planResumeTimeRange)             \
  X(plan_number_of_oneday_max,        Integer,     planNumberOfOnedayMax)           \
  X(poweroff_save_supported,          Flag,        poweroffSaveSupported)           \
  X(poweroff_save_time_range,         IntegerList, poweroffSaveTimeRange)           \
  X(elevation_angle_max,              Integer,     elevationAngleMax)               \
  X(limit_supported,                  Flag,        limitSupported)                  \
  X(calibrate_supported,              Flag,        calibrateSupported)              \
  X(scan_tour_supported,              Flag,        scanTourSupported)               \
  X(multipoint_tour_supported,        Flag,        multipointTourSupported)         \
  X(panorama_supported,               Flag,        panoramaSupported)               \
  X(picture_number,                   Integer,     pictureNumber)                   \
  X(overlap_width_percent,            Number,      overlapWidthPercent)             \
  X(panorama_x_coord_start,           Integer,     panoramaXCoordStart)             \
  X(panorama_x_coord_end,             Integer,     panoramaXCoordEnd)               \
  X(distortion_correction_k1,         Number,      distortionCorrectionK1)          \
  X(distortion_correction_k2,         Number,      distortionCorrectionK2)          \
  X(zoom_multiple_range,              NumberList,  zoomMultipleRange)               \
  X(extend_zoom_method,               TextList,    extendZoomMethod)                \
  X(beyond_move_range,                NumberList,  beyondMoveRange)                 \
  X(position3D_unsupported,           Flag,        position3DUnsupported)           \
  X(pan_tilt_rotate_sync_unsupported, Flag,        panTiltRotateSyncUnsupported)    \
  X(quick_tour_unsupported,           Flag,        quickTourUnsupported)            \
  X(quick_park_unsupported,           Flag,        quickParkUnsupported)            \
  X(preset_image_freeze_unsupported,  Flag,        presetImageFreezeUnsupported)    \
  X(app_zoom_multiple_range,          NumberList,  appZoomMultipleRange)            \
  X(zoom_limit_supported,             Flag,        zoomLimitSupported)              \
  X(zoom_limit_multiple_list,         IntegerList, zoomLimitMultipleList)           \
  X(angle_relative_move_supported,    Flag,        angleRelativeMoveSupported)      \
  X(dynamic_zoom_multiple_range,      TextList,    dynamicZoomMultipleRange)        \
  X(dynamic_zoom_multiple_type,       IntegerList, dynamicZoomMultipleType)         \
  X(ptz_lock_supported,               Flag,        ptzLockSupported)

#define ZEL_MOTOR_CAPABILITY_ROWS(X)                                 \
  X(x_coord_min,              Integer, xCoordMin)                    \
  X(x_coord_max,              Integer, xCoordMax)                    \
  X(y_coord_min,              Integer, yCoordMin)                    \
  X(y_coord_max,              Integer, yCoordMax)                    \
  X(x_max_speed,              Integer, xMaxSpeed)                    \
  X(y_max_speed,              Integer, yMaxSpeed)                    \
  X(simultaneous,             Flag,    simultaneous)                 \
  X(preset,                   Flag,    preset)                       \
  X(calibrate,                Flag,    calibrate)                    \
  X(scan_tour,                Flag,    scanTour)                     \
  X(multipoint_tour,          Flag,    multipointTour)               \
  X(panorama,                 Flag,    panorama)                     \
  X(picture_number,           Integer, pictureNumber)                \
  X(overlap_width_percent,    Number,  overlapWidthPercent)          \
  X(panorama_x_coord_start,   Integer, panoramaXCoordStart)          \
  X(panorama_x_coord_end,     Integer, panoramaXCoordEnd)            \
  X(distortion_correction_k1, Number,  distortionCorrectionK1)       \
  X(distortion_correction_k2, Number,  distortionCorrectionK2)
// clang-format on

struct PtzCapabilityWire {
  ZEL_PTZ_CAPABILITY_ROWS(ZEL_TEXT_WIRE_FIELD)
};

struct MotorCapabilityWire {
  ZEL_MOTOR_CAPABILITY_ROWS(ZEL_TEXT_WIRE_FIELD)
};

// Envelopes of whole answers: each record is the answer's "result".
struct PtzCapabilityAnswerWire {
  PtzCapabilityWire result;
};
struct MotorCapabilityAnswerWire {
  MotorCapabilityWire result;
};
struct SupportAnswerWire {
  bool supported = false;
};

void readPtzCapabilityWire(const Json& value, PtzCapabilityWire& wire);
void readMotorCapabilityWire(const Json& value, MotorCapabilityWire& wire);
void readPtzCapabilityAnswer(const Json& body, PtzCapabilityAnswerWire& wire);
void readMotorCapabilityAnswer(const Json& body, MotorCapabilityAnswerWire& wire);
void readPtzResetSupportAnswer(const Json& body, SupportAnswerWire& wire);
void readZoomSupportAnswer(const Json& body, SupportAnswerWire& wire);

PtzCapability toPtzCapability(const PtzCapabilityWire& wire);
MotorCapability toMotorCapability(const MotorCapabilityWire& wire);

}  // namespace vbusiness::bizZELDevePlat::device
