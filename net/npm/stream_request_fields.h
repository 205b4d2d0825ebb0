// The meaning names of a pipe request's records: which numbered slot of
// NetworkStartDetectArgs and NPMDevParam holds what. The slots keep their
// numbers because the records are filled and carried across many layers;
// every reader and writer that knows what a slot means goes through these
// names instead, so the meaning is written down once, beside the records.
//
// Each accessor hands back the slot itself, const for a const record.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"

namespace vnet::npm::fields {

template <typename T>
concept StreamArgs = std::same_as<std::remove_const_t<T>, NetworkStartDetectArgs>;
template <typename T>
concept DeviceParam = std::same_as<std::remove_const_t<T>, NPMDevParam>;

// The stream's side (NetworkStartDetectArgs).

// The device key the request names (used when the device record's
// identifier is empty or "0").
template <StreamArgs A>
auto& key(A& a) {
  return a.deviceId;
}
template <StreamArgs A>
auto& resolution(A& a) {
  return a.number1;
}
// What a download asks for; carried to the P2P side unread.
template <StreamArgs A>
auto& downloadKind(A& a) {
  return a.number2;
}
template <StreamArgs A>
auto& mediaType(A& a) {
  return a.requestType;
}
// Playback's time range, -1 when absent.
template <StreamArgs A>
auto& startTime(A& a) {
  return a.number3;
}
template <StreamArgs A>
auto& endTime(A& a) {
  return a.number4;
}
template <StreamArgs A>
auto& scale(A& a) {
  return a.text2;
}
// Bit sets of event types, OR-ed into one flag word on the P2P side.
template <StreamArgs A>
auto& eventTypes(A& a) {
  return a.flagList;
}
template <StreamArgs A>
auto& excludeEvents(A& a) {
  return a.flag2;
}
template <StreamArgs A>
auto& channels(A& a) {
  return a.channels;
}
template <StreamArgs A>
auto& clientId(A& a) {
  return a.text1;
}
// A recording's file id from the device's own search results, or a photo path.
template <StreamArgs A>
auto& fileId(A& a) {
  return a.text3;
}
// The talk's mode; the P2P side asks the device for voice activity
// detection with it.
template <StreamArgs A>
auto& talkMode(A& a) {
  return a.number6;
}
// -1 none; 4 is asked of the relay side as "vip".
template <StreamArgs A>
auto& serviceLevel(A& a) {
  return a.userType;
}
template <StreamArgs A>
auto& shareFlag(A& a) {
  return a.flag3;
}
// The stream address the cloud handed out for this play; the relay road
// asks for its relay with it.
template <StreamArgs A>
auto& streamUrl(A& a) {
  return a.requestUrl;
}
template <StreamArgs A>
auto& shareText(A& a) {
  return a.shareText;
}

// The device's side (NPMDevParam).

// The protocol versions a device announces: the stream version picks the
// framing (streamVersionCode).
template <DeviceParam D>
auto& streamVersion(D& d) {
  return d.device.localVersion;
}
template <DeviceParam D>
auto& relayVersion(D& d) {
  return d.device.relayVersion;
}
// 1: a version-1 relay whose servers the cloud names.
template <DeviceParam D>
auto& requestKind(D& d) {
  return d.relayMode;
}
// Set by a device that allows only live view; other plays clear it.
template <DeviceParam D>
auto& previewOnly(D& d) {
  return d.flag5;
}
template <DeviceParam D>
auto& tryType(D& d) {
  return d.tryType;
}
template <DeviceParam D>
auto& p2pVersion(D& d) {
  return d.device.stunVersion;
}
template <DeviceParam D>
auto& sslVersion(D& d) {
  return d.device.relayServerVersion;
}
template <DeviceParam D>
auto& deviceId(D& d) {
  return d.device.devID;
}
template <DeviceParam D>
auto& userName(D& d) {
  return d.credential1;
}
template <DeviceParam D>
auto& password(D& d) {
  return d.credential2;
}
template <DeviceParam D>
auto& modelClass(D& d) {
  return d.device.deviceModel;
}

}  // namespace vnet::npm::fields
