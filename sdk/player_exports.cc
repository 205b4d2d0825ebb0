// The player exports. Each handle owns one SDK business player, which runs
// on the media master thread; the exports turn C arguments into its start
// records and calls, keep the identity of the handle's latest play, and
// return at once (a stop and a destroy wait for the play's reports, an
// instance's destroy also for its plays' media to finish). Reports come back through the
// handle's PlayerReports. Every export looks its handle up among the live
// ones first (sdk/live_handles.h) and works on the player it found.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business/media/finish_reasons.h"
#include "business/media/local_media_paths.h"
#include "foundation/result_codes.h"
#include "net/gateway/gateway_context.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/live_handles.h"
#include "sdk/player_handle.h"
#include "sdk/player_start_args.h"
#include "sdk/sdk_instance.h"
#include "standins/window/native_window.h"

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
    return {all.statusBits,       all.playerStatus, all.finishReasonIndex,
            all.finishReasonCode, all.playTime,     all.previewQuality};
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
        reports->OnStatus(talk, media.renderHandle, source);
      },
      nullptr);
  handle.player->SetFileInfoListener([reports](bm::DevMediaFileInfo& info) {
    for (const bm::DevMediaFileEntry& file : info.files) {
      reports->OnFileInfo(info.kind, info.code, file.renderHandle, file.path);
    }
  });
}

// Makes the handle's media the identity of a new play, whose reports pass
// from now on.
void newPlay(ZELSDKPlayerHandle& handle, void* window) {
  handle.media.window = static_cast<int64_t>(reinterpret_cast<intptr_t>(window));
  handle.media.renderHandle = vnet::gateway::nextPlayerRequestId();
  handle.media.deviceID = handle.qrCode.empty() ? handle.mac : handle.qrCode;
  handle.media.channelID = handle.channelId - 1;
  handle.playing = true;
  handle.reports->OpenPlay(handle.media.renderHandle);
}

bm::SdkStartRecord startRecord(const ZELSDKPlayerHandle& handle, const char* url, const char* relayVersion,
                               const char* streamingVersion) {
  return bm::SdkStartRecord{text(url), text(relayVersion), text(streamingVersion), handle.media};
}

// Ends the handle's play: its reports first, so that none runs once this
// returns, then its media.
void endPlay(ZELSDKPlayerHandle& handle, bm::ZELSDKPlayer& player) {
  handle.reports->EndPlay();
  handle.playing = false;
  player.stop({handle.media}, 0);
}

// Waits, within bounds, until the player's media has finished and let go
// of what it held. Not from inside a callback: the media thread that runs
// the stop may be the one waiting.
void awaitFinished(bm::ZELSDKPlayer& player) {
  constexpr int kFinishWaitMs = 3000;
  if (vsdk::PlayerReports::AnyReportingHere()) return;
  player.WaitProgramsFinished(-2, kFinishWaitMs);
}

// A window id the display has no window for would reach the GL layer,
// where Xlib's default error handler or the driver ends the process; the
// start ends here instead, with its own code (true). No window at all
// plays without a picture.
bool refuseWindow(ZELSDKPlayerHandle& handle, void* window) {
  vutil::platform::WindowRect rect;
  if (window == nullptr || vutil::platform::getClientRect(window, &rect)) return false;
  const int32_t code = vutil::kErrWindowUnusable;
  handle.reports->ReportStartRefused(ZELSDK_PLAY_STATE_FAILED, bm::sdkErrorToPlayerReason(code, false), code);
  return true;
}

}  // namespace

namespace vsdk {

void endPlaysOf(const std::vector<OrphanedPlayer>& players) {
  for (const OrphanedPlayer& each : players) {
    if (!each.player) continue;
    const bool wasPlaying = each.handle->playing;
    endPlay(*each.handle, *each.player);
    if (wasPlaying) each.handle->reports->ReportStopped();
  }
  for (const OrphanedPlayer& each : players) {
    if (!each.player) continue;
    awaitFinished(*each.player);
    each.player->ClearStatusListener();
    each.player->ClearFileInfoListener();
  }
}

}  // namespace vsdk

// Looks the export's handle up; the export answers as for NULL when it is
// not live and as without a player when it has none.
#define ZEL_LIVE_PLAYER(handle, notLive, noPlayer)             \
  const vsdk::PlayerLookUp found = vsdk::lookUpPlayer(handle); \
  if (!found.live) return notLive;                             \
  if (!found.player) return noPlayer;                          \
  bm::ZELSDKPlayer& player = *found.player

extern "C" {

ZELSDK_API ZELSDKPlayerHandle* ZELSDKCreatePlayer(ZELSDKInstance* instance, const char* qrCode, const char* mac,
                                                  int channelId, int talkFlag) {
  if (!vsdk::isLiveInstance(instance)) return nullptr;
  auto handle = std::make_unique<ZELSDKPlayerHandle>();
  handle->qrCode = text(qrCode);
  handle->mac = text(mac);
  handle->channelId = channelId;
  handle->talkFlag = talkFlag;
  handle->videoSearchMap = instance->videoSearchMap;
  handle->reports = std::make_shared<vsdk::PlayerReports>(handle.get());
  handle->player = std::make_shared<bm::ZELSDKPlayer>(false);
  handle->player->setClientKind(1);
  listen(*handle);
  // The instance may have gone meanwhile: then there is no handle either.
  if (!vsdk::addLivePlayer(handle.get(), instance)) return nullptr;
  return handle.release();
}

ZELSDK_API int32_t ZELSDKDestroyPlayer(ZELSDKPlayerHandle* handle) {
  const vsdk::PlayerLookUp found = vsdk::lookUpPlayer(handle);
  if (!found.live) return -1;
  // From one of this handle's own callbacks the listener lock is held by
  // this very thread: clearing it would wait for itself.
  if (handle->reports->ReportingHere()) return -1;
  if (!vsdk::removeLivePlayer(handle)) return -1;
  // The listeners go first, so the play's stop reports nothing.
  if (found.player) {
    found.player->ClearStatusListener();
    found.player->ClearFileInfoListener();
  }
  handle->reports->Close();
  // The media thread lets the player go once the stop has run.
  if (found.player && handle->playing) found.player->stop({handle->media}, 0);
  delete handle;
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetCallbackContext(ZELSDKPlayerHandle* handle, ZELSDKPlayerCallbacks callbacks,
                                                  void* context) {
  if (!vsdk::lookUpPlayer(handle).live) return -1;
  handle->reports->SetCallbacks(callbacks, context);
  return 0;
}

ZELSDK_API void ZELSDKPlayerStartPlay(ZELSDKPlayerHandle* handle, const char* url, const char* relayVersion,
                                      const char* streamingVersion, int resolution, void* window) {
  ZEL_LIVE_PLAYER(handle, , );
  if (refuseWindow(*handle, window)) return;
  // A start replaces the play type, so a playback after a live view on the
  // same handle is a playback.
  player.setPlayType(bm::kPlayTypePreview);
  player.SetEngineMode(handle->decodeMode, -1);
  newPlay(*handle, window);
  auto args = std::make_shared<bm::PreviewStartArgs>();
  args->quality = resolution;
  player.StartPlay(startRecord(*handle, url, relayVersion, streamingVersion), std::move(args));
}

ZELSDK_API void ZELSDKPlayerStartPlayback(ZELSDKPlayerHandle* handle, const char* url, const char* relayVersion,
                                          const char* streamingVersion, int64_t startTime, int64_t endTime,
                                          const int* eventTypes, int eventTypeCount, int typeMode, void* window) {
  ZEL_LIVE_PLAYER(handle, , );
  if (refuseWindow(*handle, window)) return;
  player.setPlayType(bm::kPlayTypePlayback);
  player.SetEngineMode(handle->decodeMode, -1);
  player.setPlaybackTime(startTime, endTime);
  newPlay(*handle, window);
  auto args = std::make_shared<bm::PlaybackStartArgs>();
  args->startTime = startTime;
  args->endTime = endTime;
  auto params = std::make_shared<bm::NormalPlaybackParams>();
  params->speedNumerator = 1;
  params->speedDenominator = 1;
  params->version = 1;
  params->clientId =
      vsdk::playbackUserId(handle->videoSearchMap.get(), {handle->qrCode, handle->mac, handle->channelId});
  params->eventTypes = vsdk::playbackEventTypes(eventTypes, eventTypeCount, typeMode);
  player.SetPlaybackParams(handle->media.deviceID, std::move(params));
  player.StartPlay(startRecord(*handle, url, relayVersion, streamingVersion), std::move(args));
}

ZELSDK_API int32_t ZELSDKPlayerWindowSizeChanged(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  player.WindowSizeChanged(handle->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerWindowRefreshPaint(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  player.WindowRefreshPaint(handle->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSnapshot(ZELSDKPlayerHandle* handle, const char* path) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  bm::SnapshotParams params;
  params.snapshotType = 0;
  params.imageFormat = 0;
  params.quality = 3;
  params.path = text(path);
  player.Snapshot(handle->media, params);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStartRecord(ZELSDKPlayerHandle* handle, const char* path) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  bm::setRootFolder(text(path), std::string());
  player.startRecord(handle->media, 1);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStopRecord(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  player.stopRecord(handle->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerPause(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  return player.pause(handle->media) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerResume(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  return player.resume(handle->media) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerSeek(ZELSDKPlayerHandle* handle, int64_t time) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  return player.seek(time) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetSpeed(ZELSDKPlayerHandle* handle, int numerator, int denominator) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  // The engine skips a zero speed and a negative one has no meaning: both
  // are refused here rather than reported as success.
  if (numerator <= 0 || denominator <= 0) return 0;
  return player.setSpeed(handle->media.deviceID, numerator, denominator) ? 1 : 0;
}

ZELSDK_API int32_t ZELSDKPlayerStopPlay(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, 0);
  endPlay(*handle, player);
  handle->reports->ReportStopped();
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStartTalk(ZELSDKPlayerHandle* handle, const char* url, int mode,
                                         const int* microphoneRates, int microphoneRateCount, const int* speakerRates,
                                         int speakerRateCount) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  bm::SdkTalkRecord record;
  record.talkUrl = text(url);
  record.media = handle->media;
  record.talkOption = static_cast<uint8_t>(handle->talkFlag);
  record.microphoneRates = list(microphoneRates, microphoneRateCount);
  record.speakerRates = list(speakerRates, speakerRateCount);
  handle->reports->OpenPlay(0);
  player.StartTalk(record, mode, 0);
  // One-way talk starts muted; unmuting it mutes the played sound while
  // the local voice goes out.
  if (mode == ZELSDK_TALK_MODE_ONE_WAY) player.unmuteTalk(handle->media);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStopTalk(ZELSDKPlayerHandle* handle) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  player.stopTalk(0);
  player.SetMute(handle->media, false, -1.0f);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetDisplayMode(ZELSDKPlayerHandle* handle, int mode) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  if (mode < ZELSDK_FISHEYE_MODE_360D || mode > ZELSDK_FISHEYE_MODE_HORIZONTAL_CUT) return -1;
  vmedia::render::DisplayParam param;
  param.displayMode = mode;
  player.SetDisplayMode(handle->media, param);
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetDecodeMode(ZELSDKPlayerHandle* handle, int mode) {
  if (!vsdk::lookUpPlayer(handle).live ||
      (mode != ZELSDK_DECODE_MODE_HARDWARE_PREFERRED && mode != ZELSDK_DECODE_MODE_SOFTWARE_ONLY)) {
    return -1;
  }
  handle->decodeMode = mode;
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetVolume(ZELSDKPlayerHandle* handle, float volume) {
  ZEL_LIVE_PLAYER(handle, -1, -1);
  // Written so that NaN is refused too.
  if (!(volume >= 0.0f && volume <= 1.0f)) return -1;
  player.SetVolume(handle->media, volume, false);
  return 0;
}

}  // extern "C"
