// SessionParam: what one media session asks of a device; PlayOptions: a
// change of its play position, speed or event filter.
//
// The business player fills a SessionParam for every session; the client
// keeps a copy, the service passes one with each start and the business and
// the command codec read it. Copies share the records inside (the request's
// stream and device records), they do not duplicate them.
//
// Thread safety: plain values; whoever holds one owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"

namespace vmedia::transport {

struct R2PSwitchConfig;  // the relay-to-P2P move settings, owned by the switching code

enum SessionType : int32_t {
  kSessionPreview = 1,
  kSessionPlayback = 2,
  kSessionTalk = 3,
  kSessionDownload = 4,
  kSessionAudioStream = 5,
  kSessionPanorama = 6,
  kSessionUpload = 7,
  kSessionPicture = 8,
  kSessionAudioBroadcast = 9,
};

struct SessionParam {
  bool flag1 = false;
  bool flag2 = false;
  bool eventTypesAsList = false;  // playback requests send event types as a list
  bool flag4 = false;
  bool talkSetting = false;  // the player's talk setting, for talk sessions
  bool talkChannel = false;
  int32_t sessionType = 0;
  int32_t reuseSelector = 0;  // 1: a new preview may share an existing session
  uint32_t uploadKind = 0;
  int32_t uploadId = -1;
  uint32_t uploadSubType = 0;
  uint32_t uploadLength = 0;
  std::string uploadMd5;
  std::string uploadName;
  std::string uploadNewId;
  std::string uploadConcernedId;
  std::string uploadAlias;
  uint64_t timestamp = 0;
  std::string protocolVersion;  // playback protocol version, "1.0" or "1.1"
  std::shared_ptr<R2PSwitchConfig> r2pSwitchConfig;
  std::shared_ptr<vnet::npm::NetworkStartDetectArgs> args;
  std::shared_ptr<vnet::npm::NPMDevParam> devParam;
};

struct PlayOptions {
  int32_t speedNumerator = 0;
  int32_t speedDenominator = 0;
  int64_t startTime = 0;   // ms; 0 or less: unchanged
  int64_t endTime = 0;     // ms; 0 or less: unchanged
  uint64_t timestamp = 0;  // 0: none
  bool eventTypesSet = false;
  bool excludeEventTypes = false;
  bool eventTypesAsList = false;
  std::vector<int32_t> eventTypes;

  // Writes the times, the speed and (when set) the event filter into the
  // parameters' stream record; the timestamp and the list form travel with
  // the play request instead. Parameters without a stream record are left.
  void ApplyTo(SessionParam& param) const;
};

}  // namespace vmedia::transport
