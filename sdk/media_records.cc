#include "sdk/media_records.h"

#include <bit>
#include <climits>

namespace vsdk {

int32_t eventVideoType(const std::vector<int32_t>& videoType, int32_t sourceType) {
  if (sourceType != 0) return videoType.empty() ? 0 : videoType.front();
  const size_t n = videoType.size();
  if (n < 2) return 0;
  const uint32_t element = static_cast<uint32_t>(videoType[n - 2]);
  const uint64_t value = 32ull * (n - 2) + static_cast<uint64_t>(std::bit_width(element));
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void fillPlaybackEvent(ZELSDKPlaybackEvent& out, const vbusiness::bizZELDevePlat::media::PlaybackEvent& in) {
  out.startTime = in.startTime;
  out.endTime = in.endTime;
  out.videoType = eventVideoType(in.videoType, in.sourceType);
  out.sourceType = in.sourceType;
  copyText(out.sourceName, in.sourceName);
  copyText(out.sourceId, in.sourceId);
}

ZELSDKSearchYearResult* makeSearchYearResult(
    ResultStorage& storage, const std::vector<vbusiness::bizZELDevePlat::media::DeviceVideoInfo>& days,
    const std::vector<vbusiness::bizZELDevePlat::device::VideoDeviceFailInfo>& failed) {
  ZELSDKSearchYearResult* result = storage.One<ZELSDKSearchYearResult>();
  result->items = storage.Array<ZELSDKDeviceVideoInfo>(days.size());
  result->count = clampCount(days.size());
  for (size_t i = 0; i < days.size(); ++i) {
    ZELSDKDeviceVideoInfo& out = result->items[i];
    copyText(out.qrCode, days[i].qrCode);
    copyText(out.mac, days[i].mac);
    out.channelId = days[i].channelId;
    out.dates = storage.Array<ZELSDKVideoDate>(days[i].dates.size());
    out.dateCount = clampCount(days[i].dates.size());
    for (size_t d = 0; d < days[i].dates.size(); ++d) copyText(out.dates[d], days[i].dates[d]);
  }
  result->failItems = storage.Array<ZELSDKVideoDeviceFailInfo>(failed.size());
  result->failCount = clampCount(failed.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    ZELSDKVideoDeviceFailInfo& out = result->failItems[i];
    copyText(out.qrCode, failed[i].qrCode);
    copyText(out.mac, failed[i].mac);
    out.channelId = failed[i].channelId;
    out.errorCode = failed[i].errorCode;
  }
  return result;
}

}  // namespace vsdk
