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
  session.protocolVersion = fill.version == 2 ? "1.1" : "1.0";
  if (session.args) {
    auto& args = *session.args;
    fields::excludeEvents(args) = fill.exclude ? 1 : 0;
    fields::clientId(args) = fill.clientId;
    fields::eventTypes(args) = fill.eventTypes;
    fields::scale(args) = std::to_string(fill.speedNumerator) + "/" + std::to_string(fill.speedDenominator);
    fields::startTime(args) = fill.startTime;
    fields::endTime(args) = fill.endTime;
  }
  if (fill.version == 2) session.timestamp = fill.timestamp;
  session.eventTypesAsList = true;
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
      if (inputs.playback) fillPlaybackSession(*inputs.playback, *session);
      break;
    case kPlayTypeTalk:
      session->talkSetting = inputs.talkOption != 0;
      break;
    default:
      break;
  }
  fields::channels(args) = inputs.channels;
  fields::streamUrl(args) = inputs.dataId == kTalkDataId ? inputs.talkUrl : inputs.streamUrl;
  session->devParam = std::make_shared<vnet::npm::NPMDevParam>();
  return session;
}

void askRelayOnly(const std::string& relayVersion, const std::string& streamVersion,
                  vnet::npm::NPMDevParam& devParam) {
  fields::tryType(devParam) = kTryRelay;
  fields::requestKind(devParam) = kCloudRelay;
  fields::relayVersion(devParam) = relayVersion;
  fields::streamVersion(devParam) = streamVersion;
}

bool vetoRelayToP2PSwitch(vmedia::transport::R2PSwitchConfig* config, double lowFpsRatio, const void* owner) {
  if (config == nullptr) return false;
  const auto values = config->Get();
  if (values.interval < 1 || values.base < 1 || !(lowFpsRatio > values.lowFpsThreshold)) return false;
  vutil::logPrint(vutil::kLogInfo, kTag,
                  "[%p], p2p connection's lowFPSRate is %lf,exceeds threshold, so disable r2p switch\n", owner,
                  lowFpsRatio);
  config->Set({-1, -1, 0.1});
  return true;
}

}  // namespace vbusiness::media
