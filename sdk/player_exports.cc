// The player exports. Until the business player is wired in, a handle
// holds only its creation arguments and settings, and every media call
// answers -1 (no player).
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/player_reports.h"
#include "sdk/sdk_instance.h"

struct ZELSDKPlayerHandle {
  std::string qrCode;
  std::string mac;
  int32_t channelId = 0;
  int32_t talkFlag = 0;
  int32_t decodeMode = 0;
  std::shared_ptr<vsdk::VideoSearchMap> videoSearchMap;
  std::shared_ptr<vsdk::PlayerReports> reports;
};

namespace {
std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }
}  // namespace

extern "C" {

ZELSDK_API ZELSDKPlayerHandle* ZELSDKCreatePlayer(ZELSDKInstance* instance, const char* qrCode, const char* mac,
                                                  int channelId, int talkFlag) {
  auto* handle = new ZELSDKPlayerHandle;
  handle->reports = std::make_shared<vsdk::PlayerReports>(handle);
  handle->qrCode = text(qrCode);
  handle->mac = text(mac);
  handle->channelId = channelId;
  handle->talkFlag = talkFlag;
  if (instance != nullptr) handle->videoSearchMap = instance->videoSearchMap;
  return handle;
}

ZELSDK_API int32_t ZELSDKDestroyPlayer(ZELSDKPlayerHandle* player) {
  if (player == nullptr) return -1;
  if (!player->reports->Close()) return -1;
  delete player;
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetCallbackContext(ZELSDKPlayerHandle* player, ZELSDKPlayerCallbacks callbacks,
                                                  void* context) {
  if (player == nullptr) return -1;
  player->reports->SetCallbacks(callbacks, context);
  return 0;
}

ZELSDK_API void ZELSDKPlayerStartPlay(ZELSDKPlayerHandle*, const char*, const char*, const char*, int, void*) {}
ZELSDK_API void ZELSDKPlayerStartPlayback(ZELSDKPlayerHandle*, const char*, const char*, const char*, int64_t,
                                          int64_t, const int*, int, int, void*) {}
ZELSDK_API int32_t ZELSDKPlayerWindowSizeChanged(ZELSDKPlayerHandle*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerWindowRefreshPaint(ZELSDKPlayerHandle*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerSnapshot(ZELSDKPlayerHandle*, const char*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerStartRecord(ZELSDKPlayerHandle*, const char*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerStopRecord(ZELSDKPlayerHandle*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerPause(ZELSDKPlayerHandle*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerResume(ZELSDKPlayerHandle*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerSeek(ZELSDKPlayerHandle*, int64_t) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerSetSpeed(ZELSDKPlayerHandle*, int, int) { return -1; }

ZELSDK_API int32_t ZELSDKPlayerStopPlay(ZELSDKPlayerHandle* player) {
  if (player == nullptr) return -1;
  player->reports->ReportStopped();
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerStartTalk(ZELSDKPlayerHandle*, const char*, int, const int*, int, const int*, int) {
  return -1;
}
ZELSDK_API int32_t ZELSDKPlayerStopTalk(ZELSDKPlayerHandle*) { return -1; }
ZELSDK_API int32_t ZELSDKPlayerSetDisplayMode(ZELSDKPlayerHandle*, int) { return -1; }

ZELSDK_API int32_t ZELSDKPlayerSetDecodeMode(ZELSDKPlayerHandle* player, int mode) {
  if (player == nullptr || (mode != 0 && mode != 1)) return -1;
  player->decodeMode = mode;
  return 0;
}

ZELSDK_API int32_t ZELSDKPlayerSetVolume(ZELSDKPlayerHandle*, float) { return -1; }

}  // extern "C"
