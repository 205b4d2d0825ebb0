// ZELSDKPlayer: the business player behind every player handle of the
// exported interface. A caller of the flat interface gives what a device
// information provider would: the stream address and protocol versions of
// a start, the talk address and the device's microphone and speaker rates
// of a talk. Its sessions always ask the pipe manager for the cloud's
// relay only, and it keeps no statistics collectors.
//
// Threads and ownership: as NetDevicePlayer; the stored texts and rates are
// written by the starts on the caller's thread and read by openSession on
// the same call, under the player's own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/media/net_device_player.h"

namespace vbusiness::media {

// What a preview or playback start export hands over.
struct SdkStartRecord {
  std::string streamUrl;
  std::string relayVersion;
  std::string streamVersion;
  DeviceMediaID media;
};

// What the talk export hands over.
struct SdkTalkRecord {
  std::string talkUrl;
  DeviceMediaID media;
  uint8_t talkOption = 0;
  std::vector<int32_t> microphoneRates;
  std::vector<int32_t> speakerRates;
};

class ZELSDKPlayer : public NetDevicePlayer {
 public:
  explicit ZELSDKPlayer(bool ownThread);

  // Stores the texts and starts the one media; start's result.
  int StartPlay(const SdkStartRecord& record, std::shared_ptr<BizStartArgs> args);
  // Stores the talk address, rates and option, then starts talk.
  bool StartTalk(const SdkTalkRecord& record, int32_t mode, int32_t voiceMode);

  // A quality change of a running preview is not offered to SDK callers.
  bool startPreview(const DeviceMediaID& id, int32_t quality) override;
  std::shared_ptr<vmedia::transport::SessionParam> openSession(const std::vector<DeviceMediaID>& ids, int32_t dataId,
                                                               int32_t playType) override;
  int32_t chooseTalkSampleRate(const std::string& deviceID, int32_t channel, int32_t preferred) override;

 private:
  std::mutex mutex_;
  std::string streamUrl_;
  std::string talkUrl_;
  std::string relayVersion_;
  std::string streamVersion_;
  std::vector<int32_t> microphoneRates_;
  std::vector<int32_t> speakerRates_;
  uint8_t talkOption_ = 0;
};

}  // namespace vbusiness::media
