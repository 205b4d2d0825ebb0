// The identity of a session, the link through which a business reports to
// a client, and the numbered session reports.
//
// A SessionInfo is built by the business, sent through a SessionLinker and
// read by the client; once sent it is read-only and shared. Every record is
// built with kind 0 and zero or default fields; the sender sets the kind and
// the payload.
//
// Threads: the business calls a linker's callbacks on the media master
// thread; the client's side decides where the reports are handled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/system_buffer.h"
#include "media/transport/notification_info.h"

namespace vmedia::transport {

struct SessionKey {
  uint32_t businessId = 0;
  int32_t sessionIndex = -1;
  int64_t linkerId = -1;
};

enum SessionInfoKind : int32_t {
  kInfoSessionId = 1,
  kInfoSessionIdChanged = 2,
  kInfoContentType = 3,
  kInfoConnectStatistics = 4,
  kInfoP2P = 5,
  kInfoP2PSwitch = 6,
  kInfoConnectType = 7,
  kInfoPlayType = 8,
  kInfoConnectStatus = 9,
  kInfoResolution = 10,
  kInfoGreeterFileId = 11,
  kInfoPictureFileId = 12,
  kInfoHttpPlayResponse = 13,
  kInfoPreRelay = 14,
  kInfoPipeBuilt = 15,
  kInfoPlayTypeAgain = 16,
  kInfoFirstData = 17,
  kInfoPlaybackRefused = 18,
};

struct SessionInfo {
  virtual ~SessionInfo() = default;
  int32_t kind = 0;
};

struct SessionIDInfo : SessionInfo {
  SessionKey key;
};
struct ContentTypeInfo : SessionInfo {
  int32_t contentType = 0;
};
struct ConnectStatisticsInfo : SessionInfo {
  bool preRelay = false;
  bool talk = false;
  int32_t connectType = 0;
  int32_t retryCount = 0;
  int64_t punchTime = 0;
  int64_t sessionTime = 0;
  int64_t firstDataTime = 0;
};
struct SessionP2PInfo : SessionInfo {
  int32_t connectionKind = 0;
  int32_t stopReason = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t streamStartTime = 0;
  int64_t bytesReceived = 0;
  std::string text;
};
struct P2PSwitchInfo : SessionInfo {
  int32_t direction = 0;
  int32_t stopReason = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
};
struct ConnectTypeInfo : SessionInfo {
  int32_t connectType = 0;
};
struct PlayTypeInfo : SessionInfo {
  int32_t playType = 0;
};
struct ConnectStatusInfo : SessionInfo {
  int32_t status = 0;
};
struct ResolutionInfo : SessionInfo {
  int32_t resolution = -1;
};
struct FileIDInfo : SessionInfo {
  int32_t fileId = -1;
};
struct PreRelayInfo : SessionInfo {
  bool preRelay = false;
};

// A record of per-channel stream information from a device notification;
// its kinds are built by the notification handling.
struct StreamInfo {
  virtual ~StreamInfo() = default;
  int32_t channel = 0;
};
using StreamInfoType = int32_t;
using StreamInfoList = std::vector<std::shared_ptr<StreamInfo>>;

// The kinds, by the StreamInfoType a list of them is handed with. The
// channel of each is the device's channel number plus one.
enum : StreamInfoType {
  kStreamPreview = 1,
  kStreamLensmask = 2,
  kStreamSmartCodec = 3,
  kStreamPassengerFlow = 4,
  kStreamMotor = 5,
  kStreamDetectRegion = 6,
};
struct StreamPreviewInfo : StreamInfo {
  bool flag = true;
  int32_t resolution = 0;
};
struct LensmaskStatus : StreamInfo {
  bool enabled = false;
};
struct SmartCodecStatus : StreamInfo {
  bool enabled = false;
};
struct StreamPassengerFlow : StreamInfo {
  int64_t inCount = 0;
  int64_t outCount = 0;
  int64_t timestamp = 0;
};
struct StreamMotorStatus : StreamInfo {
  int32_t motorStatus = 2;
};
struct StreamDetectRegion : StreamInfo {
  DetectionRegionInfo region;
};

// One per client; the business holds it weakly, so a report after the
// client is gone finds nothing.
struct SessionLinker {
  int64_t id = -1;
  std::shared_ptr<vutil::container::SystemBuffer> dataBuffer;
  std::function<void(std::shared_ptr<const SessionInfo>)> onSessionInfo;
  std::function<void(StreamInfoType, const StreamInfoList&)> onStreamInfo;
  std::function<void(int32_t)> onFinish;
  std::function<void(const uint8_t*, int32_t)> onData;
  // The content type the session announced to this client; the first one
  // stays.
  std::string contentType;
};

// The next linker identifier of the process: 0, 1, 2, ...
int64_t nextLinkerId();

// What the business player learns with every report.
struct SessionDescriptor {
  std::string deviceId;
  std::vector<int32_t> channels;
  int32_t sessionType = 0;
};

}  // namespace vmedia::transport
