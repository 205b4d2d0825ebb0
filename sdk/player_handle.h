// The record behind the opaque ZELSDKPlayerHandle: the handle's business
// player, the identity of its latest play and the settings of its next
// start. Owned by the caller from ZELSDKCreatePlayer to
// ZELSDKDestroyPlayer; one caller uses a handle at a time, and the player's
// reporting threads reach only its PlayerReports. The player pointer is
// read and taken only under the live-handle registry's lock
// (sdk/live_handles.h): destroying the handle's instance takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/media/sdk_player.h"
#include "sdk/player_reports.h"
#include "sdk/sdk_instance.h"

struct ZELSDKPlayerHandle {
  std::shared_ptr<vbusiness::media::ZELSDKPlayer> player;
  // The latest preview or playback start; every later call names it.
  vbusiness::media::DeviceMediaID media;
  int32_t decodeMode = 0;
  std::string qrCode;
  std::string mac;
  int32_t channelId = 0;
  int32_t talkFlag = 0;
  std::shared_ptr<vsdk::VideoSearchMap> videoSearchMap;
  std::shared_ptr<vsdk::PlayerReports> reports;
  // A start since the latest stop: the play an instance's destroy ends.
  bool playing = false;
};
