// How the business players fill the session and pipe records of a device
// stream. The records belong to the transport and the pipe manager; every
// field is written through the named accessors of
// media/transport/stream_request_fields.h, so the meaning of a slot is
// decided in one place.
//
// Thread safety: plain functions on records the caller owns, except the
// switch veto, which goes through the shared configuration's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "business/media/device_info.h"
#include "business/media/player_status.h"
#include "media/transport/session_param.h"
#include "media/transport/switch_config.h"

namespace vbusiness::media {

// The talk program's play type (previews and playbacks are the flags
// word's play types).
inline constexpr int32_t kPlayTypeTalk = 4096;

// What a playback session takes from the device's playback parameters and
// the player's playback times.
struct PlaybackFill {
  int32_t speedNumerator = 1;
  int32_t speedDenominator = 1;
  int32_t version = 1;  // 2 selects the "1.1" playback protocol
  std::string clientId;
  std::vector<int32_t> eventTypes;
  bool exclude = false;    // the event types are an exclusion list
  int64_t startTime = -1;  // ms
  int64_t endTime = -1;    // ms
  uint64_t timestamp = 0;  // sent only with version 2
};

// The playback part of a session: version text, filter, client id, scale
// ("1/1" is normal speed), times, and the flag that makes the transport
// send the filter.
void fillPlaybackSession(const PlaybackFill& fill, vmedia::transport::SessionParam& session);

// What the SDK player knows of a play when it opens a session.
struct SdkSessionInputs {
  int32_t playType = 0;
  int32_t dataId = -1;
  std::vector<int32_t> channels;
  std::optional<int32_t> quality;        // the media's preview quality, when the media is known
  std::optional<PlaybackFill> playback;  // when the device has playback parameters
  uint8_t talkOption = 0;
  std::string streamUrl;
  std::string talkUrl;
};

// The SDK player's session before the device player adjusts it: fresh
// stream and device records, the play's type, quality or playback filling,
// channels and address. A preview of an unknown media asks for HD.
std::shared_ptr<vmedia::transport::SessionParam> openSdkSession(const SdkSessionInputs& inputs);

// The embedder's device facts, carried into the session and pipe records
// by meaning: identifiers, option and device flags, texts, model and
// versions; the low-power flag only for a positive power value of a kind-1
// device, the battery doorbell's device type only when the record says so.
void fillFromDeviceInfo(const DeviceInfoRecord& info, vmedia::transport::SessionParam& session);
// The audio permission into both records: the flag always, its texts only
// when it allows audio.
void fillAudioPermission(const AudioPermissionRecord& permission, vmedia::transport::SessionParam& session);

// The SDK road's pipe request: the cloud's version-1 relay only, with the
// versions the caller handed to the start.
void askRelayOnly(const std::string& relayVersion, const std::string& streamVersion, vnet::npm::NPMDevParam& devParam);

// A P2P connection that rendered more slow frames than the configuration's
// threshold is not worth moving back to once the session fell back to the
// relay: switches the attempts off ({-1, -1, 0.1}) and answers true. A
// missing configuration, or one that allows no attempt anyway, is left.
bool vetoRelayToP2PSwitch(vmedia::transport::R2PSwitchConfig* config, double lowFpsRatio, const void* owner);

}  // namespace vbusiness::media
