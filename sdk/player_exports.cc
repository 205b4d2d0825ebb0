// The player exports. Each handle owns one SDK business player, which runs
// on the media master thread; the exports turn C arguments into its start
// records and calls, keep the identity of the handle's latest play, and
// return at once. Reports come back through the handle's PlayerReports.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business/media/finish_reasons.h"
#include "business/media/local_media_paths.h"
#include "foundation/result_codes.h"
#include "net/gateway/gateway_context.h"
#include "platform/window/native_window.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/player_handle.h"
#include "sdk/player_start_args.h"
#include "sdk/sdk_instance.h"

namespace bm = vbusiness::media;


namespace {

std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

std::vector<int32_t> list(const int* values, int count) {
  if (values == nullptr || count <= 0) return {};
  return std::vector<int32_t>(values, values + count);
}

// What a report reads, for the media the report names.
class BusinessReportSource : public vsdk::PlayerReportSource {
 public:
  BusinessReportSource(bm::BizMediaPlayer& player, const bm::DeviceMediaID& media) : player_(player), media_(media) {}

  vsdk::PlayerAllStatus AllStatus() override {
    const bm::PlayerAllStatus all = player_.GetPlayerAllStatus(media_, true);
    return {all.statusBits, all.playerStatus, all.finishReasonIndex, all.finishReasonCode, all.playTime,
            all.previewQuality};
  }
  vsdk::PlayerTalkStatus TalkStatus() override {
    const bm::TalkStatus talk = player_.GetTalkStatus(true);
    return {talk.statusBits, talk.talkStatus, talk.finishReasonCode};
  }
  vsdk::PlayerRecordEvent RecordEvent() override {
    const vmedia::player::RecordEvent event = player_.GetRecordEvent(DataId(), media_.renderHandle);
    return {event.ok, event.code};
  }
  int64_t RecordDuration() override { return player_.GetRecordDuration(DataId(), media_.renderHandle); }
  vsdk::PlayerDataStatistics Statistics() override {
    const int32_t dataId = DataId();
    return {player_.GetTotalBytes(dataId), player_.GetByteRate(dataId)};
  }

 private:
  int32_t DataId() {
    if (dataId_ == -2) dataId_ = player_.GetDataID(media_);
    return dataId_;
  }

  bm::BizMediaPlayer& player_;
  const bm::DeviceMediaID& media_;
  int32_t dataId_ = -2;  // not looked up yet
};

// Installs the two listeners; they hold the reports, never the handle.
void listen(ZELSDKPlayerHandle& handle) {
  std::shared_ptr<vsdk::PlayerReports> reports = handle.reports;
  handle.player->SetStatusListener(
      [reports](int32_t, bool talk, const bm::DeviceMediaID& media, void* player, void*) {
        if (player == nullptr) return;
        BusinessReportSource source(*static_cast<bm::BizMediaPlayer*>(player), media);
        reports->OnStatus(talk, source);
      },
      nullptr);
  handle.player->SetFileInfoListener([reports](bm::DevMediaFileInfo& info) {
    for (const bm::DevMediaFileEntry& file : info.files) reports->OnFileInfo(info.kind, info.code, file.path);
  });
}

// Makes the handle's media the identity of a new play.
void newPlay(ZELSDKPlayerHandle& handle, void* window) {
  handle.media.window = static_cast<int64_t>(reinterpret_cast<intptr_t>(window));
  handle.media.renderHandle = vnet::gateway::nextPlayerRequestId();
  handle.media.deviceID = handle.qrCode.empty() ? handle.mac : handle.qrCode;
  handle.media.channelID = handle.channelId - 1;
}

bm::SdkStartRecord startRecord(const ZELSDKPlayerHandle& handle, const char* url, const char* relayVersion,
                               const char* streamingVersion) {
  return bm::SdkStartRecord{text(url), text(relayVersion), text(streamingVersion), handle.media};
}

bool hasPlayer(const ZELSDKPlayerHandle* handle) { return handle != nullptr && handle->player != nullptr; }

// A window id the display has no window for would reach the GL layer,
// where Xlib's default error handler or the driver ends the process; the
// start ends here instead, with its own code (true). No window at all
// plays without a picture.
bool refuseWindow(ZELSDKPlayerHandle& handle, void* window) {
  vutil::platform::WindowRect rect;
  if (window == nullptr || vutil::platform::getClientRect(window, &rect)) return false;
  const int32_t code = vutil::kErrWindowUnusable;
  handle.reports->ReportStartRefused(5, bm::sdkErrorToPlayerReason(code, false), code);
  return true;
}

}  // namespace

extern "C" {

ZELSDK_API ZELSDKPlayerHandle* ZELSDKCreatePlayer(ZELSDKInstance* instance, const char* qrCode, const char* mac,
                                                  int channelId, int talkFlag) {
  auto* handle = new ZELSDKPlayerHandle;
  handle->qrCode = text(qrCode);
  handle->mac = text(mac);
  handle->channelId = channelId;
  handle->talkFlag = talkFlag;
  if (instance != nullptr) handle->videoSearchMap = instance->videoSearchMap;
  handle->reports = std::make_shared<vsdk::PlayerReports>(handle);
  handle->player = std::make_shared<bm::ZELSDKPlayer>(false);
  handle->player->setClientKind(1);
  listen(*handle);
  return handle;
}

ZELSDK_API int32_t ZELSDKDestroyPlayer(ZELSDKPlayerHandle* player) {
  if (player == nullptr) return -1;
  // From one of this handle's own callbacks the listener lock is held by
  // this very thread: clearing it would wait for itself.
  if (player->reports->ReportingHere()) return -1;
  if (player->player) {
    player->player->ClearStatusListener();
    player->player->ClearFileInfoListener();
  }
  player->reports->Close();
  delete player;
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetCallbackContext(ZELSDKPlayerHandle* player, ZELSDKPlayerCallbacks callbacks,
                                                  void* context) {
  if (player == nullptr) return -1;
  player->reports->SetCallbacks(callbacks, context);
  return 0;
}

ZELSDK_API void ZELSDKPlayerStartPlay(ZELSDKPlayerHandle* player, const char* url, const char* relayVersion,
                                      const char* streamingVersion, int resolution, void* window) {
  if (!hasPlayer(player) || refuseWindow(*player, window)) return;
  // A start replaces the play type, so a playback after a live view on the
  // same handle is a playback.
  player->player->setPlayType(bm::kPlayTypePreview);
  player->player->SetEngineMode(player->decodeMode, -1);
  newPlay(*player, window);
  auto args = std::make_shared<bm::PreviewStartArgs>();
  args->quality = resolution;
  player->player->StartPlay(startRecord(*player, url, relayVersion, streamingVersion), std::move(args));
}

ZELSDK_API void ZELSDKPlayerStartPlayback(ZELSDKPlayerHandle* player, const char* url, const char* relayVersion,
                                          const char* streamingVersion, int64_t startTime, int64_t endTime,
                                          const int* eventTypes, int eventTypeCount, int typeMode, void* window) {
  if (!hasPlayer(player) || refuseWindow(*player, window)) return;
  player->player->setPlayType(bm::kPlayTypePlayback);
  player->player->SetEngineMode(player->decodeMode, -1);
  player->player->setPlaybackTime(startTime, endTime);
  newPlay(*player, window);
  auto args = std::make_shared<bm::PlaybackStartArgs>();
  args->startTime = startTime;
  args->endTime = endTime;
  auto params = std::make_shared<bm::NormalPlaybackParams>();
  params->speedNumerator = 1;
  params->speedDenominator = 1;
  params->version = 1;
  params->clientId =
      vsdk::playbackUserId(player->videoSearchMap.get(), {player->qrCode, player->mac, player->channelId});
  params->eventTypes = vsdk::playbackEventTypes(eventTypes, eventTypeCount, typeMode);
  player->player->SetPlaybackParams(player->media.deviceID, std::move(params));
  player->player->StartPlay(startRecord(*player, url, relayVersion, streamingVersion), std::move(args));
}

ZELSDK_API int32_t ZELSDKPlayerWindowSizeChanged(ZELSDKPlayerHandle* player) {
  if (!hasPlayer(player)) return -1;
  player->player->WindowSizeChanged(player->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerWindowRefreshPaint(ZELSDKPlayerHandle* player) {
  if (!hasPlayer(player)) return -1;
  player->player->WindowRefreshPaint(player->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSnapshot(ZELSDKPlayerHandle* player, const char* path) {
  if (!hasPlayer(player)) return -1;
  bm::SnapshotParams params;
  params.snapshotType = 0;
  params.imageFormat = 0;
  params.quality = 3;
  params.path = text(path);
  player->player->Snapshot(player->media, params);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStartRecord(ZELSDKPlayerHandle* player, const char* path) {
  if (!hasPlayer(player)) return -1;
  bm::setRootFolder(text(path), std::string());
  player->player->startRecord(player->media, 1);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStopRecord(ZELSDKPlayerHandle* player) {
  if (!hasPlayer(player)) return -1;
  player->player->stopRecord(player->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerPause(ZELSDKPlayerHandle* player) {
  if (!hasPlayer(player)) return -1;
  return player->player->pause(player->media) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerResume(ZELSDKPlayerHandle* player) {
  if (!hasPlayer(player)) return -1;
  return player->player->resume(player->media) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerSeek(ZELSDKPlayerHandle* player, int64_t time) {
  if (!hasPlayer(player)) return -1;
  return player->player->seek(time) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetSpeed(ZELSDKPlayerHandle* player, int numerator, int denominator) {
  if (!hasPlayer(player)) return -1;
  // The engine skips a zero speed and a negative one has no meaning: both
  // are refused here rather than reported as success.
  if (numerator <= 0 || denominator <= 0) return 0;
  return player->player->setSpeed(player->media.deviceID, numerator, denominator) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerStopPlay(ZELSDKPlayerHandle* player) {
  if (player == nullptr) return -1;
  if (!player->player) return 0;
  player->player->stop({player->media}, 0);
  player->reports->ReportStopped();
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStartTalk(ZELSDKPlayerHandle* player, const char* url, int mode,
                                         const int* microphoneRates, int microphoneRateCount,
                                         const int* speakerRates, int speakerRateCount) {
  if (!hasPlayer(player)) return -1;
  bm::SdkTalkRecord record;
  record.talkUrl = text(url);
  record.media = player->media;
  record.talkOption = static_cast<uint8_t>(player->talkFlag);
  record.microphoneRates = list(microphoneRates, microphoneRateCount);
  record.speakerRates = list(speakerRates, speakerRateCount);
  player->player->StartTalk(record, mode, 0);
  // One-way talk starts muted; unmuting it mutes the played sound while
  // the local voice goes out.
  if (mode == 0) player->player->unmuteTalk(player->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStopTalk(ZELSDKPlayerHandle* player) {
  if (!hasPlayer(player)) return -1;
  player->player->stopTalk(0);
  player->player->SetMute(player->media, false, -1.0f);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetDisplayMode(ZELSDKPlayerHandle* player, int mode) {
  if (!hasPlayer(player) || mode < 1 || mode > 10) return -1;
  vmedia::render::DisplayParam param;
  param.displayMode = mode;
  player->player->SetDisplayMode(player->media, param);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetDecodeMode(ZELSDKPlayerHandle* player, int mode) {
  if (player == nullptr || (mode != 0 && mode != 1)) return -1;
  player->decodeMode = mode;
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetVolume(ZELSDKPlayerHandle* player, float volume) {
  if (!hasPlayer(player)) return -1;
  // Written so that NaN is refused too.
  if (!(volume >= 0.0f && volume <= 1.0f)) return -1;
  player->player->SetVolume(player->media, volume, false);
  return 0;
}

}  // extern "C"
