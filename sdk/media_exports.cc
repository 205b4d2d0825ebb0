// The media search and stream address exports. The two event searches also
// remember, per channel, the user identifier of their answer in the
// instance's video-search map; their completions hold the map itself, so a
// search that completes after its instance was destroyed is harmless.
#include <string>
#include <vector>

#include "business/cloud/media.h"
#include "sdk/c_result.h"
#include "sdk/device_records.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/live_handles.h"
#include "sdk/media_records.h"
#include "sdk/record_completions.h"
#include "sdk/sdk_instance.h"

namespace {

namespace media = vbusiness::bizZELDevePlat::media;
namespace device = vbusiness::bizZELDevePlat::device;
using vsdk::completion;
using vsdk::Reply;
using vsdk::ResultStorage;
using vsdk::textArg;

auto videoSearch(ZELSDKCallback callback, std::shared_ptr<vsdk::VideoSearchMap> map, device::VideoDeviceID channel) {
  return completion(
      callback, [map = std::move(map), channel = std::move(channel)](Reply& reply, int32_t code, int32_t userId,
                                                                     const std::vector<media::PlaybackEvent>& videos) {
        if (code != 0) return reply.Send(code, nullptr);
        map->Set(channel, userId);
        ResultStorage storage;
        reply.Send(0, storage.List<ZELSDKPlaybackEvent>(videos, vsdk::fillPlaybackEvent));
      });
}

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKSearchYear(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                    const ZELSDKVideoDeviceID* devices, int count, const char* year) {
  return vsdk::guardedExport("ZELSDKSearchYear", [&] {
    if (callback.function == nullptr) return -1;
    return media::searchYear(vsdk::videoDeviceIds(devices, count), textArg(year),
                             vsdk::builtCompletion(callback, &vsdk::makeSearchYearResult));
  });
}

ZELSDK_API int32_t ZELSDKSearchVideo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId, const char* searchDay, int startIdx, int endIdx) {
  return vsdk::guardedExport("ZELSDKSearchVideo", [&] {
    if (callback.function == nullptr || !vsdk::isLiveInstance(instance) || !instance->videoSearchMap) return -1;
    device::VideoDeviceID channel{textArg(qrCode), textArg(mac), channelId};
    return media::searchVideo(channel.qrCode, channel.mac, channelId, textArg(searchDay), startIdx, endIdx,
                              videoSearch(callback, instance->videoSearchMap, channel));
  });
}

ZELSDK_API int32_t ZELSDKSearchHumanDetectionVideo(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                   const char* qrCode, const char* mac, int channelId,
                                                   const char* searchDay) {
  return vsdk::guardedExport("ZELSDKSearchHumanDetectionVideo", [&] {
    if (callback.function == nullptr || !vsdk::isLiveInstance(instance) || !instance->videoSearchMap) return -1;
    device::VideoDeviceID channel{textArg(qrCode), textArg(mac), channelId};
    return media::searchHumanDetectionVideo(channel.qrCode, channel.mac, channelId, textArg(searchDay),
                                            videoSearch(callback, instance->videoSearchMap, channel));
  });
}

ZELSDK_API int32_t ZELSDKGetStreamRequestUrl(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, const char* streamType, int resolution, int channelId) {
  return vsdk::guardedExport("ZELSDKGetStreamRequestUrl", [&] {
    if (callback.function == nullptr) return -1;
    return media::requestStreamUrl(textArg(qrCode), textArg(mac), media::kWindowsSdkClientType, textArg(streamType),
                                   resolution, channelId, vsdk::textCompletion(callback));
  });
}

}  // extern "C"
