/*
 * Fills the session, stream and pipe records that the transport and the pipe manager take for a
 * device stream. openSdkSession makes a session with both nested records and, for a playback, runs
 * fillPlaybackSession on it. The device, permission and relay fills write into records that
 * already exist and pass over a nested record that is null, so they belong after it.
 * fillFromDeviceInfo and askRelayOnly both write the relay and stream versions, so the later call
 * decides them. The switch veto stands apart and changes only the shared switch configuration.
 */
#include "business/media/session_fill.h"

#include <string>

#include "foundation/log.h"
#include "media/transport/stream_request_fields.h"

namespace vbusiness::media {

namespace fields = vmedia::transport::fields;
using vmedia::transport::SessionParam;

namespace {
constexpr const char* kTag = "NetDevicePlayer";
constexpr int32_t kDefaultQuality = 2;  // HD
constexpr int32_t kTryRelay = 0x1;
constexpr int32_t kCloudRelay = 1;
}  // namespace

void fillPlaybackSession(const PlaybackFill& fill, SessionParam& session) {
  // A version other than 2, not just 1, gives "1.0".
  session.protocolVersion = fill.version == 2 ? "1.1" : "1.0";
  if (session.args) {
    auto& args = *session.args;
    fields::excludeEvents(args) = fill.exclude ? 1 : 0;
    fields::clientId(args) = fill.clientId;
    fields::eventTypes(args) = fill.eventTypes;
    // The fraction is written unreduced: 4 and 1 give "4/1", 2 and 2 give "2/2".
    fields::scale(args) = std::to_string(fill.speedNumerator) + "/" + std::to_string(fill.speedDenominator);
    fields::startTime(args) = fill.startTime;
    fields::endTime(args) = fill.endTime;
  }
  if (fill.version == 2) session.timestamp = fill.timestamp;
  session.eventTypesAsList = true;
}

void fillFromDeviceInfo(const DeviceInfoRecord& info, SessionParam& session) {
  session.flag1 = info.optionFlags[0] != 0;
  session.flag2 = info.optionFlags[1] != 0;
  session.flag4 = info.optionFlags[2] != 0;
  session.talkSetting = info.talkOption != 0;
  session.reuseSelector = info.deviceKind;
  if (session.args) fields::key(*session.args) = info.deviceId;
  // Without a pipe record the session flags and the key above are still filled; the rest has
  // nowhere to go.
  if (!session.devParam) return;
  vnet::npm::NPMDevParam& dev = *session.devParam;
  dev.shareFlag = info.deviceFlags[0];
  dev.skipStun = info.deviceFlags[1];
  // The indexes cross here: entry 3 goes to flag3 and entry 2 to localFlag.
  dev.flag3 = info.deviceFlags[3];
  dev.localFlag = info.deviceFlags[2];
  fields::previewOnly(dev) = info.previewOnly;
  dev.credential1 = info.deviceTexts[0];
  dev.credential2 = info.deviceTexts[1];
  dev.credential3 = info.deviceTexts[2];
  vnet::npm::NPMDeviceBlock& device = dev.device;
  device.flags = info.moreDeviceFlags;
  device.number = info.deviceValue;
  // The condition covers both tests: power 50 with kind 1 gives 1, power 50 with kind 2 or power 0
  // gives 0.
  device.flag = info.powerValue > 0 && info.deviceKind == 1 ? 1 : 0;
  fields::deviceId(dev) = info.deviceId;
  device.parentID = info.parentId;
  if (info.batteryDoorbell) device.deviceText3 = "VIDEO.BATTERYDOORBELLRE";
  device.deviceModel = info.deviceModel;
  device.deviceText5 = info.deviceText4;
  device.firmwareVersion = info.softwareVersion;
  device.statisticsDeviceId = info.deviceText5;
  device.deviceText8 = info.deviceText6;
  device.stunVersion = info.p2pVersion;
  fields::relayVersion(dev) = info.relayVersion;
  fields::streamVersion(dev) = info.streamVersion;
  device.relayServerVersion = info.sslVersion;
}

void fillAudioPermission(const AudioPermissionRecord& permission, SessionParam& session) {
  // The flag is written on a refusal too, so a 0 replaces an earlier 1.
  const uint8_t flag = permission.allowed ? 1 : 0;
  if (session.devParam) {
    session.devParam->shareKind = flag;
    if (permission.allowed) {
      session.devParam->shareText1 = permission.text1;
      session.devParam->shareText2 = permission.text2;
    }
  }
  if (session.args) {
    session.args->accessFlag1 = flag;
    if (permission.allowed) {
      // The order is swapped against the pipe record: text1 lands in text6 and text2 in text5.
      session.args->text6 = permission.text1;
      session.args->text5 = permission.text2;
    }
  }
}

std::shared_ptr<SessionParam> openSdkSession(const SdkSessionInputs& inputs) {
  auto session = std::make_shared<SessionParam>();
  session->args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  auto& args = *session->args;
  switch (inputs.playType) {
    case kPlayTypePreview:
      session->sessionType = vmedia::transport::kSessionPreview;
      fields::resolution(args) = inputs.quality.value_or(kDefaultQuality);
      break;
    case kPlayTypePlayback:
      session->sessionType = vmedia::transport::kSessionPlayback;
      // Needs the stream arguments made above, since the fill skips them when null. Without
      // playback parameters only the session type is set.
      if (inputs.playback) fillPlaybackSession(*inputs.playback, *session);
      break;
    case kPlayTypeTalk:
      session->talkSetting = inputs.talkOption != 0;
      break;
    default:
      break;
  }
  fields::channels(args) = inputs.channels;
  // The data id picks the address, not the play type.
  fields::streamUrl(args) = inputs.dataId == kTalkDataId ? inputs.talkUrl : inputs.streamUrl;
  session->devParam = std::make_shared<vnet::npm::NPMDevParam>();
  return session;
}

void askRelayOnly(const std::string& relayVersion, const std::string& streamVersion, vnet::npm::NPMDevParam& devParam) {
  fields::tryType(devParam) = kTryRelay;
  fields::requestKind(devParam) = kCloudRelay;
  fields::relayVersion(devParam) = relayVersion;
  fields::streamVersion(devParam) = streamVersion;
}

bool vetoRelayToP2PSwitch(vmedia::transport::R2PSwitchConfig* config, double lowFpsRatio, const void* owner) {
  if (config == nullptr) return false;
  const auto values = config->Get();
  // Written as a negated comparison so that a ratio equal to the threshold, or NaN, also leaves
  // the configuration alone.
  if (values.interval < 1 || values.base < 1 || !(lowFpsRatio > values.lowFpsThreshold)) return false;
  vutil::logPrint(vutil::kLogInfo, kTag,
                  "[%p], p2p connection's lowFPSRate is %lf,exceeds threshold, so disable r2p switch\n", owner,
                  lowFpsRatio);
  // The -1 values fail the check above, so a later call returns false and does not log again.
  config->Set({-1, -1, 0.1});
  return true;
}

}  // namespace vbusiness::media
