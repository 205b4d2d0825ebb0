/*
 * Hashes a device channel for unordered containers and converts channels to and from the JSON used
 * in request and failure lists. The hash covers the same three fields that equality compares, so
 * equal ids hash alike.
 */
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::device {

size_t CustomHashFunc::operator()(const VideoDeviceID& id) const {
  const std::hash<std::string> text;
  size_t seed = text(id.qrCode);
  // The usual hash_combine mix, so that swapping qrCode and mac changes it.
  seed ^= text(id.mac) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= std::hash<int32_t>()(id.channelId) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

Json videoDeviceJson(const VideoDeviceID& id) {
  Json channel;
  if (!id.qrCode.empty()) channel["qrCode"] = id.qrCode;
  if (!id.mac.empty()) channel["mac"] = id.mac;
  // Written unconditionally: an id with only mac "M" and the default channel gives mac and
  // channelId -1.
  channel["channelId"] = id.channelId;
  return channel;
}

void readVideoDeviceFailInfo(const Json& value, VideoDeviceFailInfo& info) {
  readText(value, "qrCode", info.qrCode);
  readText(value, "mac", info.mac);
  readNum(value, "channelId", info.channelId);
  readNum(value, "errorCode", info.errorCode);
}

}  // namespace vbusiness::bizZELDevePlat::device
