// The fields of a pipe request's stream record that this transport reads and
// writes, named by what they mean here. The record itself belongs to the
// pipe manager, which carries most of them on to the P2P layer unread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/npm/network_start_detect_args.h"

namespace vmedia::transport::fields {

using vnet::npm::NetworkStartDetectArgs;

// The device key the request names (used when the device record's
// identifier is empty or "0").
inline std::string& key(NetworkStartDetectArgs& a) { return a.deviceId; }
inline const std::string& key(const NetworkStartDetectArgs& a) { return a.deviceId; }
inline int32_t& resolution(NetworkStartDetectArgs& a) { return a.number1; }
inline int32_t resolution(const NetworkStartDetectArgs& a) { return a.number1; }
inline int32_t& mediaType(NetworkStartDetectArgs& a) { return a.requestType; }
inline int64_t& startTime(NetworkStartDetectArgs& a) { return a.number3; }
inline int64_t& endTime(NetworkStartDetectArgs& a) { return a.number4; }
inline std::string& scale(NetworkStartDetectArgs& a) { return a.text2; }
inline std::vector<int32_t>& eventTypes(NetworkStartDetectArgs& a) { return a.flagList; }
inline uint8_t& excludeEvents(NetworkStartDetectArgs& a) { return a.flag2; }
inline std::vector<int32_t>& channels(NetworkStartDetectArgs& a) { return a.channels; }
inline const std::vector<int32_t>& channels(const NetworkStartDetectArgs& a) { return a.channels; }
inline std::string& clientId(NetworkStartDetectArgs& a) { return a.text1; }
// A recording's file id from the device's own search results, or a photo path.
inline std::string& fileId(NetworkStartDetectArgs& a) { return a.text3; }
inline int32_t& talkMode(NetworkStartDetectArgs& a) { return a.number6; }
// -1 none; 4 is asked of the relay side as "vip".
inline int32_t& serviceLevel(NetworkStartDetectArgs& a) { return a.userType; }
inline uint8_t& shareFlag(NetworkStartDetectArgs& a) { return a.flag3; }
// The stream address the cloud handed out for this play; the relay road
// asks for its relay with it.
inline std::string& streamUrl(NetworkStartDetectArgs& a) { return a.requestUrl; }
inline const std::string& streamUrl(const NetworkStartDetectArgs& a) { return a.requestUrl; }
inline std::string& shareText(NetworkStartDetectArgs& a) { return a.shareText; }

}  // namespace vmedia::transport::fields

#include "net/npm/npm_dev_param.h"

namespace vmedia::transport::fields {

using vnet::npm::NPMDevParam;

// The protocol versions a device announces: the stream version picks the
// framing (streamVersionCode).
inline const std::string& streamVersion(const NPMDevParam& d) { return d.device.localVersion; }
inline std::string& streamVersion(NPMDevParam& d) { return d.device.localVersion; }
inline const std::string& relayVersion(const NPMDevParam& d) { return d.device.relayVersion; }
inline std::string& relayVersion(NPMDevParam& d) { return d.device.relayVersion; }
// 1: a version-1 relay whose servers the cloud names.
inline int32_t& requestKind(NPMDevParam& d) { return d.relayMode; }
// Set by a device that allows only live view; other plays clear it.
inline uint8_t& previewOnly(NPMDevParam& d) { return d.flag5; }
inline int32_t& tryType(NPMDevParam& d) { return d.tryType; }
inline const std::string& p2pVersion(const NPMDevParam& d) { return d.device.stunVersion; }
inline const std::string& sslVersion(const NPMDevParam& d) { return d.device.relayServerVersion; }
inline std::string& deviceId(NPMDevParam& d) { return d.device.devID; }
inline std::string& userName(NPMDevParam& d) { return d.credential1; }
inline std::string& password(NPMDevParam& d) { return d.credential2; }
inline const std::string& modelClass(const NPMDevParam& d) { return d.device.deviceModel; }
inline const std::string& deviceId(const NPMDevParam& d) { return d.device.devID; }

}  // namespace vmedia::transport::fields
