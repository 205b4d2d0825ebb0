// The media search operations of the cloud API: which days of a year hold
// recordings, the recorded segments of one day, and the address of a
// channel's stream. Playback starts from the segments found here.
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

#include "business/cloud/cloud_json.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::media {

// The client type the exported interface names in every stream request.
inline constexpr char kWindowsSdkClientType[] = "WindowsSDKClient";

struct DeviceVideoInfo {
  std::string qrCode;
  std::string mac;
  int32_t channelId = -1;
  std::vector<std::string> dates;  // days with recordings, as the platform writes them
};

struct PlaybackEvent {
  int64_t startTime = 0;  // seconds since 1970-01-01 UTC
  int64_t endTime = 0;
  std::vector<int32_t> videoType;
  int32_t sourceType = 0;  // 0 the channel's own camera, else an NVR stores it
  std::string sourceName;
  std::string sourceId;
};

using YearSearchCompletion = std::function<void(int32_t code, const std::vector<DeviceVideoInfo>& days,
                                                const std::vector<device::VideoDeviceFailInfo>& failed)>;
using VideoSearchCompletion =
    std::function<void(int32_t code, int32_t userId, const std::vector<PlaybackEvent>& videos)>;
using StreamUrlCompletion = std::function<void(int32_t code, const std::string& streamUrl)>;

int32_t searchYear(const std::vector<device::VideoDeviceID>& devices, const std::string& year,
                   YearSearchCompletion completion);
int32_t searchVideo(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& searchDay,
                    int32_t startIdx, int32_t endIdx, VideoSearchCompletion completion);
int32_t searchHumanDetectionVideo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                  const std::string& searchDay, VideoSearchCompletion completion);
int32_t requestStreamUrl(const std::string& qrCode, const std::string& mac, const std::string& clientType,
                         const std::string& streamType, int32_t resolution, int32_t channelId,
                         StreamUrlCompletion completion);

// Wire records and the readers of whole answer bodies, exposed so that the
// readers can be driven directly. error_code is read for completeness; the
// response check has judged it already.
struct StreamUrlWire {
  std::string sdkStreamUrl;
  int32_t error_code = 0;
};

struct VideoSearchWire {
  int32_t userId = 0;
  std::vector<PlaybackEvent> videos;
  int32_t error_code = 0;
};

struct YearSearchWire {
  std::vector<DeviceVideoInfo> deviceVideoInfoList;
  std::vector<device::VideoDeviceFailInfo> failList;  // top level, beside "result"
  int32_t error_code = 0;
};

void readDeviceVideoInfo(const Json& value, DeviceVideoInfo& info);
void readPlaybackEvent(const Json& value, PlaybackEvent& event);
void readStreamUrlAnswer(const Json& body, StreamUrlWire& wire);
void readVideoSearchAnswer(const Json& body, VideoSearchWire& wire);
void readYearSearchAnswer(const Json& body, YearSearchWire& wire);

}  // namespace vbusiness::bizZELDevePlat::media
