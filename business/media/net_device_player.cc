#include "business/media/net_device_player.h"

#include <algorithm>
#include <utility>

#include "business/media/finish_reasons.h"
#include "business/media/playback_day.h"
#include "business/media/session_fill.h"
#include "foundation/log.h"
#include "media/player/data_source_net_device.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/transport/stream_request_fields.h"

namespace vbusiness::media {

namespace {

constexpr const char* kTag = "NetDevicePlayer";
constexpr int32_t kConnectRelay = 1;
constexpr int32_t kSessionTalk = 3;
// The flags word's bit of a session whose relay must not move to P2P; the
// transport's session-information report of kind 18 clears it.
constexpr uint32_t kFlagNoRelaySwitch = 0x2000;
// The engine renders a program of kind 1; kind 2 (the talk capture's) only
// keeps a program's description for an encode stage, so a device stream
// attached as 2 would never be decoded or shown.
constexpr int32_t kDataSourceKind = 1;

using vutil::threads::ExclusiveLock;
using vutil::threads::SharedLock;
namespace tr = vmedia::transport;

vmedia::player::PlayOptions positionOptions(int64_t position, int64_t end, int64_t timestamp) {
  vmedia::player::PlayOptions options;
  options.startTime = position;
  options.endTime = end;
  options.timestamp = timestamp;
  return options;
}

}  // namespace

NetDevicePlayer::NetDevicePlayer(bool ownThread) : BizMediaPlayer(ownThread) { renderCallbacksEnabled_ = true; }

NetDevicePlayer::~NetDevicePlayer() = default;

// ---- look-ups ----

std::vector<int32_t> NetDevicePlayer::knownDataIds() {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return {dataIds_.begin(), dataIds_.end()};
}

void NetDevicePlayer::forEachRender(const std::string& deviceID, const RenderVisitor& visit) {
  for (int32_t dataId : knownDataIds()) {
    std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
    if (!media) continue;
    SharedLock lock(media->lock);
    if (media->deviceID != deviceID) continue;
    for (const auto& [handle, entry] : media->renders) {
      if (!visit(dataId, handle, entry.channel, media)) return;
    }
  }
}

NetDevicePlayer::Found NetDevicePlayer::findReported(const SessionDescriptor& session) {
  Found found;
  if (session.channels.empty()) return found;
  const int32_t channel = session.channels.front();
  forEachRender(session.deviceId, [&](int32_t dataId, int64_t handle, int32_t entryChannel,
                                      const std::shared_ptr<DeviceMediaInfo>& media) {
    if (entryChannel != channel) return true;
    found = Found{dataId, handle, media};
    return false;
  });
  return found;
}

std::shared_ptr<NormalPlaybackParams> NetDevicePlayer::normalParams(const std::string& deviceID) {
  return std::dynamic_pointer_cast<NormalPlaybackParams>(getPlaybackParams(deviceID));
}

std::optional<PlaybackFill> NetDevicePlayer::playbackFill(const std::string& deviceID) {
  std::shared_ptr<NormalPlaybackParams> params = normalParams(deviceID);
  if (!params) return std::nullopt;
  PlaybackFill fill;
  fill.speedNumerator = params->speedNumerator;
  fill.speedDenominator = params->speedDenominator;
  fill.version = params->version;
  fill.clientId = params->clientId;
  fill.eventTypes = params->eventTypes;
  fill.exclude = params->exclude;
  fill.startTime = playbackStartTime();
  fill.endTime = playbackEndTime();
  fill.timestamp = static_cast<uint64_t>(playbackTimestamp_);
  return fill;
}

int32_t NetDevicePlayer::finishReasonIndex(int32_t code, bool flag) { return sdkErrorToPlayerReason(code, flag); }

// ---- sessions ----

bool NetDevicePlayer::checkPlaybackParams(const std::string& deviceID) {
  std::shared_ptr<NormalPlaybackParams> params = normalParams(deviceID);
  if (params && params->version < 2 && !params->exclude && params->eventTypes.empty()) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], playback event Type list is empty", static_cast<void*>(this));
    return false;
  }
  return true;
}

void NetDevicePlayer::adjustSessionParam(int32_t playType, int32_t dataId, tr::SessionParam& session) {
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (playType == static_cast<int32_t>(kPlayTypePreview)) {
    session.sessionType = tr::kSessionPreview;
    int32_t quality = 2;
    if (media) {
      SharedLock lock(media->lock);
      quality = media->previewQuality;
    }
    if (session.args) tr::fields::resolution(*session.args) = quality;
  } else if (playType == static_cast<int32_t>(kPlayTypePlayback)) {
    session.sessionType = tr::kSessionPlayback;
    if (std::optional<PlaybackFill> fill = media ? playbackFill(media->deviceID) : std::nullopt) {
      fillPlaybackSession(*fill, session);
    }
  }
  session.r2pSwitchConfig = switchConfig_;
  BizMediaPlayer::adjustSessionParam(playType, dataId, session);
  if (playType == kPlayTypeTalk && session.args) tr::fields::talkMode(*session.args) = talkMode_.load();
}

void NetDevicePlayer::createDataSource(const std::vector<DeviceMediaID>& ids, int32_t dataId, int32_t playType) {
  std::shared_ptr<tr::SessionParam> session = openSession(ids, dataId, playType);
  if (!session) return;
  {
    std::lock_guard<std::mutex> lock(idsMutex_);
    dataIds_.insert(dataId);
  }
  attachDataSource(*session, dataId);
}

vmedia::player::NetDeviceClientFactory NetDevicePlayer::sessionClientFactory() {
  // The clients hold the player weakly: a report after the player went
  // finds nothing to call.
  std::shared_ptr<BizMediaPlayer> self = sharedFromThis();
  std::weak_ptr<tr::NetDeviceClient::BusinessListener> listener =
      std::shared_ptr<tr::NetDeviceClient::BusinessListener>(self, static_cast<BusinessListener*>(this));
  tr::NetDeviceClient::PlayStatListener* stats = this;
  return vmedia::player::netDeviceClientFactory(sessionService_, [listener, stats](tr::NetDeviceClient& client) {
    client.SetBusinessListener(listener);
    client.SetPlayStatListener(stats);
  });
}

void NetDevicePlayer::attachDataSource(tr::SessionParam session, int32_t dataId) {
  auto source =
      std::make_shared<vmedia::player::DataSourceNetDevice>(std::move(session), false, sessionClientFactory());
  SetupDataSource(std::move(source), kDataSourceKind, dataId);
}

// ---- playback operations ----

bool NetDevicePlayer::seek(int64_t t) {
  const int64_t start = playbackStartTime();
  const bool playback = (flags() & kPlayTypePlayback) != 0;
  for (int32_t dataId : knownDataIds()) {
    std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
    if (!media) continue;
    const bool sameDay = onPlaybackDay(start, t);
    if (IsStopped(dataId) != 0) {
      if (sameDay) {
        BizMediaPlayer::setPlaybackTime(t, playbackEndTime());
        if (playback) restartPlayback(dataId);
      }
      continue;
    }
    int64_t target = t;
    if (!sameDay && playback) target = endOfPlaybackDay(start);
    stopRecordings(dataId);
    std::shared_ptr<NormalPlaybackParams> params = normalParams(media->deviceID);
    const int64_t stamp = params && params->version == 2 ? playbackTimestamp_ : 0;
    ChangePlayOptions(positionOptions(target, -1, stamp), dataId);
  }
  return true;
}

void NetDevicePlayer::setPlaybackTime(int64_t start, int64_t end) {
  BizMediaPlayer::setPlaybackTime(start, end);
  for (int32_t dataId : knownDataIds()) {
    std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
    if (!media) continue;
    std::shared_ptr<NormalPlaybackParams> params = normalParams(media->deviceID);
    if (!params || params->version != 2) continue;
    if (GetStatus(dataId, 0).runState != 0) {
      stopRecordings(dataId);
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "[%p], SetPlaybackTime:: player of data[%d] is playing, so change play options\n",
                      static_cast<void*>(this), dataId);
      ChangePlayOptions(positionOptions(start, end, playbackTimestamp_), dataId);
    } else {
      vutil::logPrint(vutil::kLogInfo, kTag, "[%p], SetPlaybackTime:: player of data[%d] has stopped, so restart\n",
                      static_cast<void*>(this), dataId);
      restartPlayback(dataId);
    }
  }
}

bool NetDevicePlayer::updateEventTypes(const std::string& deviceID, const std::vector<int32_t>& types, bool exclude) {
  std::shared_ptr<NormalPlaybackParams> params = normalParams(deviceID);
  if (!params) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] get playbackParam failed, devID: %s", static_cast<void*>(this),
                    deviceID.c_str());
    return false;
  }
  params->eventTypes = types;
  params->exclude = exclude;
  const int32_t dataId = GetDataID(DeviceMediaID{deviceID, -1});
  if (dataId == -1) return false;
  const bool playing = GetStatus(dataId, 0).runState != 0;
  if (params->version == 2) {
    if (playing) {
      stopRecordings(dataId);
      vutil::logPrint(vutil::kLogInfo, kTag,
                      "[%p], UpdateEventTypes:: player of data[%d] is playing, so change play options\n",
                      static_cast<void*>(this), dataId);
      vmedia::player::PlayOptions options = positionOptions(GetPlayTime(dataId), -1, playbackTimestamp_);
      options.eventTypesSet = true;
      options.excludeEventTypes = exclude;
      options.eventTypes = types;
      ChangePlayOptions(options, dataId);
      return true;
    }
    vutil::logPrint(vutil::kLogInfo, kTag, "[%p], UpdateEventTypes:: player of data[%d] has stopped, so restart\n",
                    static_cast<void*>(this), dataId);
  } else if (IsStopped(dataId) == 0) {
    StopMediaProcess(dataId);
    WaitProgramsFinished(dataId, -1);
  }
  const int64_t playTime = GetPlayTime(dataId);
  if (playTime > 0) BizMediaPlayer::setPlaybackTime(playTime, playbackEndTime());
  restartPlayback(dataId);
  return true;
}

int NetDevicePlayer::queryPlayingMedia() {
  int playing = 0;
  for (int32_t dataId : knownDataIds()) {
    std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
    if (!media) continue;
    int32_t kind = 0;
    {
      SharedLock lock(media->lock);
      kind = media->connectionKind;
    }
    if (kind == kConnectRelay) playing = GetStatus(dataId, 0).runState != 0 ? 1 : 0;
  }
  return playing;
}

void NetDevicePlayer::updateLowFpsRate(int64_t renderHandle, double ratio) {
  BizMediaPlayer::updateLowFpsRate(renderHandle, ratio);
  std::shared_ptr<DeviceMediaInfo> media = findMediaByRenderHandle(renderHandle);
  if (!media) return;
  ExclusiveLock lock(media->lock);
  // The ratio measured before a fall-back to the relay is the one the veto
  // judges the P2P connection by.
  if (media->connectionKind != kConnectRelay) media->lowFpsRatio = ratio;
}

// ---- the transport's reports ----

void NetDevicePlayer::OnResolution(const SessionDescriptor& session, int32_t resolution) {
  Found found = findReported(session);
  if (!found.media) return;
  {
    ExclusiveLock lock(found.media->lock);
    found.media->previewQuality = resolution;
  }
  raiseStatus(found.dataId, found.renderHandle, kBitDevicePlayerEvent);
}

void NetDevicePlayer::OnP2PInfo(const SessionDescriptor& session, const tr::SessionP2PInfo& /*info*/) {
  // The play-log collector is the only reader; players without collectors
  // (the SDK's) have nothing to feed.
  Found found = findReported(session);
  if (found.dataId == -1) return;
  (void)getLogCollector(found.dataId);
}

void NetDevicePlayer::OnP2PSwitch(const SessionDescriptor& session, const tr::P2PSwitchInfo& /*info*/) {
  Found found = findReported(session);
  if (found.dataId == -1) return;
  (void)getLogCollector(found.dataId);
}

void NetDevicePlayer::OnConnectStatistics(const SessionDescriptor& session, const tr::ConnectStatisticsInfo& info) {
  if (session.channels.empty()) return;
  const int32_t dataId = info.talk ? kTalkDataId : findReported(session).dataId;
  if (dataId == -1) return;
  (void)getKernelCollector(dataId);
}

void NetDevicePlayer::OnConnectType(const SessionDescriptor& session, int32_t connectType) {
  if (session.channels.empty()) return;
  int32_t dataId = -1;
  int64_t renderHandle = 0;
  if (session.sessionType == kSessionTalk) {
    dataId = kTalkDataId;
  } else {
    Found found = findReported(session);
    dataId = found.dataId;
    renderHandle = found.renderHandle;
    if (found.media) {
      double ratio = -1;
      {
        ExclusiveLock lock(found.media->lock);
        found.media->connectionKind = connectType;
        ratio = found.media->lowFpsRatio;
      }
      if (connectType == kConnectRelay) vetoRelayToP2PSwitch(switchConfig_.get(), ratio, this);
    }
  }
  raiseStatus(dataId, renderHandle, kBitConnectionKind);
}

void NetDevicePlayer::OnPlayType(const SessionDescriptor& session) {
  if (session.channels.empty() || session.sessionType != kSessionTalk) return;
  // The device began the talk: the talk program runs (state 2), it has not
  // ended. A finished state here would stop the player's own thread before
  // the capture it restarts on the status below could reach the encoder.
  OnProgramFinished(vmedia::player::StatusRecord{2, 0}, MediaID{kTalkDataId, -1, 0});
  OnProgramStatus(vmedia::player::StatusRecord{2, 0}, MediaID{kTalkDataId, 1, 0});
}

void NetDevicePlayer::OnPlaybackRefused(const SessionDescriptor& session) {
  if (session.channels.empty()) return;
  setFlag(kFlagNoRelaySwitch, false);
  Found found = findReported(session);
  if (found.dataId != -1) raiseStatus(found.dataId, found.renderHandle, kBitDevicePlayerEvent3);
}

void NetDevicePlayer::OnStreamInfo(const SessionDescriptor& session, tr::StreamInfoType type,
                                   const tr::StreamInfoList& list) {
  if (session.channels.empty()) return;
  Found found = findReported(session);
  if (type == tr::kStreamPreview) {
    if (IsStopped(kTalkDataId) == 0) stopTalk(0);
    if (found.dataId != -1) StopRecord(found.renderHandle, found.dataId);
    return;
  }
  if (!found.media) return;
  for (const auto& info : list) {
    if (!info) continue;
    bool changed = false;
    uint32_t bit = 0;
    if (type == tr::kStreamLensmask) {
      const auto* lens = dynamic_cast<const tr::LensmaskStatus*>(info.get());
      if (lens == nullptr) continue;
      ExclusiveLock lock(found.media->lock);
      const int32_t state = lens->enabled ? 1 : 0;
      changed = found.media->lensMask != state;
      found.media->lensMask = state;
      bit = kBitDevicePlayerEvent2;
    } else if (type == tr::kStreamMotor) {
      const auto* motor = dynamic_cast<const tr::StreamMotorStatus*>(info.get());
      if (motor == nullptr) continue;
      ExclusiveLock lock(found.media->lock);
      found.media->motorFlag = motor->motorStatus;
      changed = true;
      bit = kBitMotorStatus;
    } else if (type == tr::kStreamDetectRegion) {
      const auto* region = dynamic_cast<const tr::StreamDetectRegion*>(info.get());
      if (region == nullptr) continue;
      const std::array<int32_t, 5> values{region->region.type, region->region.x, region->region.y, region->region.width,
                                          region->region.height};
      ExclusiveLock lock(found.media->lock);
      changed = found.media->detectionRegion != values;
      found.media->detectionRegion = values;
      bit = kBitDetectionRegion;
    } else {
      return;
    }
    if (changed) raiseStatus(found.dataId, found.renderHandle, bit);
  }
}

void NetDevicePlayer::renderStatistics(const SessionDescriptor& session, StatsAction action) {
  if (session.channels.empty()) return;
  std::vector<int64_t> handles;
  forEachRender(session.deviceId,
                [&](int32_t, int64_t handle, int32_t channel, const std::shared_ptr<DeviceMediaInfo>&) {
                  if (std::find(session.channels.begin(), session.channels.end(), channel) != session.channels.end()) {
                    handles.push_back(handle);
                  }
                  return true;
                });
  auto& renders = vmedia::player::engineRenderManager();
  for (int64_t handle : handles) {
    if (action != StatsAction::kPause) renders.reportAndResetStatistics(handle);
    // The render manager's switch enables statistics: a pause disables.
    if (action == StatsAction::kResume) renders.setStatisticsEnabled(handle, true);
    if (action == StatsAction::kPause) renders.setStatisticsEnabled(handle, false);
  }
}

void NetDevicePlayer::OnSwitchEnded(const SessionDescriptor& session) {
  renderStatistics(session, StatsAction::kReport);
}
void NetDevicePlayer::OnConnectionRestored(const SessionDescriptor& session) {
  renderStatistics(session, StatsAction::kResume);
}
void NetDevicePlayer::OnDataResumed(const SessionDescriptor& session) {
  renderStatistics(session, StatsAction::kPause);
}

}  // namespace vbusiness::media
