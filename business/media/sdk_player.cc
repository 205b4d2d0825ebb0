#include "business/media/sdk_player.h"

#include <utility>

#include "business/media/session_fill.h"
#include "business/media/talk_params.h"

namespace vbusiness::media {

using vutil::threads::SharedLock;

ZELSDKPlayer::ZELSDKPlayer(bool ownThread) : NetDevicePlayer(ownThread) {
  kernelCollectorsEnabled_ = false;
  logCollectorsEnabled_ = false;
}

int ZELSDKPlayer::StartPlay(const SdkStartRecord& record, std::shared_ptr<BizStartArgs> args) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streamUrl_ = record.streamUrl;
    relayVersion_ = record.relayVersion;
    streamVersion_ = record.streamVersion;
  }
  return startMedia({record.media}, std::move(args));
}

bool ZELSDKPlayer::StartTalk(const SdkTalkRecord& record, int32_t mode, int32_t voiceMode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    talkUrl_ = record.talkUrl;
    microphoneRates_ = record.microphoneRates;
    speakerRates_ = record.speakerRates;
    talkOption_ = record.talkOption;
  }
  return startTalk(record.media, mode, voiceMode);
}

bool ZELSDKPlayer::startPreview(const DeviceMediaID& /*id*/, int32_t /*quality*/) { return false; }

std::shared_ptr<vmedia::transport::SessionParam> ZELSDKPlayer::openSession(const std::vector<DeviceMediaID>& ids,
                                                                           int32_t dataId, int32_t playType) {
  SdkSessionInputs inputs;
  inputs.playType = playType;
  inputs.dataId = dataId;
  for (const DeviceMediaID& id : ids) inputs.channels.push_back(id.channelID);
  std::shared_ptr<DeviceMediaInfo> media = dataId == kTalkDataId ? nullptr : findMedia(dataId);
  if (media) {
    SharedLock lock(media->lock);
    if (media->previewQuality != -1) inputs.quality = media->previewQuality;
  }
  if (playType == static_cast<int32_t>(kPlayTypePlayback) && media) {
    inputs.playback = playbackFill(media->deviceID);
  }
  std::string relayVersion;
  std::string streamVersion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inputs.talkOption = talkOption_;
    inputs.streamUrl = streamUrl_;
    inputs.talkUrl = talkUrl_;
    relayVersion = relayVersion_;
    streamVersion = streamVersion_;
  }
  std::shared_ptr<vmedia::transport::SessionParam> session = openSdkSession(inputs);
  adjustSessionParam(playType, dataId, *session);
  askRelayOnly(relayVersion, streamVersion, *session->devParam);
  return session;
}

int32_t ZELSDKPlayer::chooseTalkSampleRate(const std::string& /*deviceID*/, int32_t /*channel*/, int32_t preferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chooseSdkTalkSampleRate(microphoneRates_, speakerRates_, preferred);
}

}  // namespace vbusiness::media
