#include "business/cloud/media.h"

#include <utility>

#include "business/cloud/cloud_request.h"

namespace vbusiness::bizZELDevePlat::media {
namespace {

constexpr char kSearchYearPath[] = "/vms/open/webServer/v1/searchYear";
constexpr char kSearchVideoPath[] = "/vms/open/webServer/v2/searchVideo";
constexpr char kSearchHumanDetectionVideoPath[] = "/vms/open/webServer/v2/searchHumanDetectionVideo";
constexpr char kRequestStreamUrlPath[] = "/vms/open/webServer/v1/requestStreamUrl";

// One closure body serves both video searches.
vnet::gateway::CompletionHandler videoSearchClosure(VideoSearchCompletion completion) {
  return answerClosure<VideoSearchWire>(
      kMediaTag, readVideoSearchAnswer,
      [completion = std::move(completion)](int32_t code, const VideoSearchWire& wire) {
        completion(code, wire.userId, wire.videos);
      });
}

}  // namespace

void readDeviceVideoInfo(const Json& value, DeviceVideoInfo& info) {
  readText(value, "qrCode", info.qrCode);
  readText(value, "mac", info.mac);
  readNum(value, "channelId", info.channelId);
  readList(value, "dates", info.dates, textElement);
}

void readPlaybackEvent(const Json& value, PlaybackEvent& event) {
  readI64(value, "startTime", event.startTime);
  readI64(value, "endTime", event.endTime);
  readList(value, "videoType", event.videoType, numberElement);
  readNumOnly(value, "sourceType", event.sourceType);
  readText(value, "sourceName", event.sourceName);
  readText(value, "sourceId", event.sourceId);
}

void readStreamUrlAnswer(const Json& body, StreamUrlWire& wire) {
  readNested(body, "result", [&wire](const Json& result) { readText(result, "sdkStreamUrl", wire.sdkStreamUrl); });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readVideoSearchAnswer(const Json& body, VideoSearchWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readNum(result, "userId", wire.userId);
    readList(result, "videos", wire.videos, readPlaybackEvent);
  });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readYearSearchAnswer(const Json& body, YearSearchWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readList(result, "deviceVideoInfoList", wire.deviceVideoInfoList, readDeviceVideoInfo);
  });
  readList(body, "failList", wire.failList, device::readVideoDeviceFailInfo);
  readNum(body, kErrorCodeKey, wire.error_code);
}

int32_t searchYear(const std::vector<device::VideoDeviceID>& devices, const std::string& year,
                   YearSearchCompletion completion) {
  Json body;
  body["year"] = year;
  Json devList = Json::array();
  for (const device::VideoDeviceID& id : devices) devList.push_back(device::videoDeviceJson(id));
  body["devList"] = std::move(devList);
  return postReading(
      kMediaTag, kSearchYearPath, body, readYearSearchAnswer,
      [](const YearSearchWire& wire) { return std::tie(wire.deviceVideoInfoList, wire.failList); },
      std::move(completion));
}

int32_t searchVideo(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& searchDay,
                    int32_t startIdx, int32_t endIdx, VideoSearchCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["searchDay"] = searchDay;
  body["startIdx"] = startIdx;
  body["endIdx"] = endIdx;
  return postCloudRequest(kSearchVideoPath, body, videoSearchClosure(std::move(completion)));
}

int32_t searchHumanDetectionVideo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                  const std::string& searchDay, VideoSearchCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["searchDay"] = searchDay;
  return postCloudRequest(kSearchHumanDetectionVideoPath, body, videoSearchClosure(std::move(completion)));
}

int32_t requestStreamUrl(const std::string& qrCode, const std::string& mac, const std::string& clientType,
                         const std::string& streamType, int32_t resolution, int32_t channelId,
                         StreamUrlCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["clientType"] = clientType;
  body["streamType"] = streamType;
  body["resolution"] = resolution;
  return postReading(
      kMediaTag, kRequestStreamUrlPath, body, readStreamUrlAnswer,
      [](const StreamUrlWire& wire) { return std::tie(wire.sdkStreamUrl); }, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::media
