#include "business/media/biz_media_player.h"

#include <algorithm>
#include <utility>

#include "business/media/local_media_paths.h"
#include "business/media/session_fill.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/stream_request_fields.h"

namespace vbusiness::media {

namespace {

constexpr const char* kTag = "BizMediaPlayer";
// The flags word's play types as the signed numbers a play type travels as.
constexpr int32_t kPreview = static_cast<int32_t>(kPlayTypePreview);
constexpr int32_t kPlayback = static_cast<int32_t>(kPlayTypePlayback);

using vmedia::player::MediaID;
using vmedia::player::StatusRecord;
using vutil::threads::ExclusiveLock;
using vutil::threads::SharedLock;

std::vector<int64_t> renderHandlesOf(const DeviceMediaInfo& media) {
  SharedLock lock(media.lock);
  std::vector<int64_t> handles;
  handles.reserve(media.renders.size());
  for (const auto& [handle, entry] : media.renders) handles.push_back(handle);
  return handles;
}

}  // namespace

BizMediaPlayer::BizMediaPlayer(bool ownThread) : Player(ownThread) {
  mediaList_.max_load_factor(1.0f);
  mediaList_.reserve(8);
  SetStatusFunction(&BizMediaPlayer::PlayerStatusCallback, this);
}

BizMediaPlayer::~BizMediaPlayer() {
  // No report may reach a half-destroyed business player.
  SetStatusFunction(nullptr, nullptr);
  if (!renderCallbacksEnabled_) return;
  std::vector<int64_t> handles;
  {
    std::lock_guard<std::mutex> lock(mediaListMutex_);
    for (const auto& [dataId, media] : mediaList_) {
      const std::vector<int64_t> own = renderHandlesOf(*media);
      handles.insert(handles.end(), own.begin(), own.end());
    }
  }
  for (int64_t handle : handles) vmedia::player::engineRenderManager().unregisterStatisticsCallback(handle);
}

std::shared_ptr<BizMediaPlayer> BizMediaPlayer::sharedFromThis() {
  return std::static_pointer_cast<BizMediaPlayer>(shared_from_this());
}

// ---- flags ----

void BizMediaPlayer::setPlayType(uint32_t playType) {
  uint32_t old = flags_.load();
  while (!flags_.compare_exchange_weak(old, (old & ~kPlayTypeMask) | (playType & kPlayTypeMask))) {
  }
}

uint32_t BizMediaPlayer::flags() const { return flags_.load(); }

void BizMediaPlayer::setFlag(uint32_t bit, bool on) {
  if (on) {
    flags_.fetch_or(bit);
  } else {
    flags_.fetch_and(~bit);
  }
}

int64_t BizMediaPlayer::playbackStartTime() const {
  std::lock_guard<std::mutex> lock(playbackMutex_);
  return playbackStart_;
}

int64_t BizMediaPlayer::playbackEndTime() const {
  std::lock_guard<std::mutex> lock(playbackMutex_);
  return playbackEnd_;
}

// ---- look-ups ----

int32_t BizMediaPlayer::GetDataID(const DeviceMediaID& id) {
  std::lock_guard<std::mutex> lock(mediaListMutex_);
  for (const auto& [dataId, media] : mediaList_) {
    if (media->deviceID != id.deviceID) continue;
    if (id.renderHandle == 0) return dataId;
    SharedLock mediaLock(media->lock);
    if (media->renders.count(id.renderHandle) != 0) return dataId;
  }
  return -1;
}

std::shared_ptr<DeviceMediaInfo> BizMediaPlayer::findMedia(int32_t dataId) {
  if (dataId == kTalkDataId) {
    // Several threads reach the talk media first; it is made once.
    std::call_once(talkMediaOnce_, [this] { talkMedia_ = std::make_shared<DeviceMediaInfo>(); });
    return talkMedia_;
  }
  std::lock_guard<std::mutex> lock(mediaListMutex_);
  auto found = mediaList_.find(dataId);
  return found == mediaList_.end() ? nullptr : found->second;
}

std::shared_ptr<DeviceMediaInfo> BizMediaPlayer::findMediaByRenderHandle(int64_t renderHandle) {
  std::lock_guard<std::mutex> lock(mediaListMutex_);
  for (const auto& [dataId, media] : mediaList_) {
    SharedLock mediaLock(media->lock);
    if (media->renders.count(renderHandle) != 0) return media;
  }
  return nullptr;
}

std::shared_ptr<vnet::statistics::KernelDataCollector> BizMediaPlayer::getKernelCollector(int32_t dataId) {
  if (!kernelCollectorsEnabled_) return nullptr;
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return nullptr;
  ExclusiveLock lock(media->lock);
  if (media->skipStatistics) return nullptr;
  if (!media->kernelCollector) media->kernelCollector = std::make_shared<vnet::statistics::KernelDataCollector>();
  return media->kernelCollector;
}

namespace {
std::shared_ptr<vnet::statistics::LogDataCollect> logCollectorOf(DeviceMediaInfo& media) {
  ExclusiveLock lock(media.lock);
  if (media.skipStatistics) return nullptr;
  if (!media.logCollector) media.logCollector = std::make_shared<vnet::statistics::LogDataCollect>();
  return media.logCollector;
}
}  // namespace

std::shared_ptr<vnet::statistics::LogDataCollect> BizMediaPlayer::getLogCollector(int32_t dataId) {
  if (!logCollectorsEnabled_) return nullptr;
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  return media ? logCollectorOf(*media) : nullptr;
}

std::shared_ptr<vnet::statistics::LogDataCollect> BizMediaPlayer::getLogCollectorByRenderHandle(int64_t renderHandle) {
  if (!logCollectorsEnabled_) return nullptr;
  std::shared_ptr<DeviceMediaInfo> media = findMediaByRenderHandle(renderHandle);
  return media ? logCollectorOf(*media) : nullptr;
}

DeviceMediaID BizMediaPlayer::makeDeviceMediaID(int32_t dataId, int64_t renderHandle) {
  DeviceMediaID id;
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return id;
  SharedLock lock(media->lock);
  id.deviceID = media->deviceID;
  id.skipStatistics = media->skipStatistics;
  if (renderHandle != 0) {
    auto entry = media->renders.find(renderHandle);
    if (entry != media->renders.end()) {
      id.renderHandle = renderHandle;
      id.channelID = entry->second.channel;
      id.window = entry->second.window;
    }
  }
  return id;
}

// ---- start and stop ----

int32_t BizMediaPlayer::programIdOf(int32_t playType, int32_t channel) {
  if (playType != kPlayback || channel < 0) return -1;
  return channel + 1;
}

int BizMediaPlayer::startMedia(const std::vector<DeviceMediaID>& ids, const std::shared_ptr<BizStartArgs>& args) {
  if (ids.empty()) return vutil::kErrMediaOperationFailed;
  int32_t dataId = GetDataID(ids.front());
  const int32_t playType = static_cast<int32_t>(flags() & kPlayTypeMask);
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p] start: playType: %d, dataID = %d\n", static_cast<void*>(this), playType,
                  dataId);
  if (!prepareMedia(ids, playType, dataId)) return vutil::kErrMediaStillPlaying;
  setCollectorPlayType(dataId, playType);
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return vutil::kErrMediaOperationFailed;

  if ((playType & kPlayTypePlayback) != 0 && !checkPlaybackParams(media->deviceID)) {
    for (const DeviceMediaID& id : ids) {
      OnProgramStatus(StatusRecord{0, 1}, MediaID{dataId, programIdOf(playType, id.channelID), id.renderHandle});
    }
    ReportProgramFinished(0, dataId, 1);
    return 0;
  }

  SetPlayType(playType == kPreview || playType == kPlayback ? playType : 0, dataId);
  applyStartArgs(playType, dataId, args);
  // The engine keys both maps by program id: a preview's one program is -1
  // (bound to whatever program the source reports), a playback channel's
  // is the channel plus one.
  std::unordered_map<int32_t, int64_t> handles;
  std::unordered_map<int32_t, int64_t> windows;
  for (const DeviceMediaID& id : ids) {
    const int32_t programId = programIdOf(playType, id.channelID);
    handles[programId] = id.renderHandle;
    windows[programId] = id.window;
  }
  SetRenderHandles(dataId, handles);
  SetChannelParams(dataId, windows);
  ReportProgramFinished(1, dataId, 0);
  createDataSource(ids, dataId, playType);
  applyDisplayDefaults(dataId, ids);
  if (playType == kPreview || playType == kPlayback) {
    if (auto collector = getLogCollector(dataId)) collector->RegisterActivity(playType);
    installRenderCallbacks(dataId);
  }
  startFrameCapture(playType, dataId, ids);
  for (const DeviceMediaID& id : ids) {
    OnProgramStatus(StatusRecord{1, 0}, MediaID{dataId, programIdOf(playType, id.channelID), id.renderHandle});
  }
  RestartSource(getPlayParams(ids.front(), playType), dataId);
  Start();
  return 0;
}

bool BizMediaPlayer::prepareMedia(const std::vector<DeviceMediaID>& ids, int32_t /*playType*/, int32_t& dataId) {
  if (ids.empty()) return false;
  if (dataId == -1) {
    dataId = static_cast<int32_t>(dataIds_.Next());
    auto media = std::make_shared<DeviceMediaInfo>();
    media->deviceID = ids.front().deviceID;
    media->skipStatistics = ids.front().skipStatistics;
    {
      ExclusiveLock lock(media->lock);
      media->renders.reserve(8);
      for (const DeviceMediaID& id : ids)
        media->renders[id.renderHandle] = RenderEntry{id.channelID, false, 0.0f, id.window};
    }
    std::lock_guard<std::mutex> lock(mediaListMutex_);
    mediaList_[dataId] = std::move(media);
    return true;
  }
  const int32_t status = GetProgramRunState(dataId).status;
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], player status = %d\n", static_cast<void*>(this), status);
  if (status != 0) return false;
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return false;
  ExclusiveLock lock(media->lock);
  for (const DeviceMediaID& id : ids) {
    RenderEntry entry{id.channelID, false, 0.0f, id.window};
    auto old = std::find_if(media->renders.begin(), media->renders.end(),
                            [&](const auto& item) { return item.second.channel == id.channelID; });
    if (old != media->renders.end()) {
      entry.muted = old->second.muted;
      entry.volume = old->second.volume;
      media->renders.erase(old);
    }
    media->renders[id.renderHandle] = entry;
  }
  return true;
}

void BizMediaPlayer::applyStartArgs(int32_t playType, int32_t dataId, const std::shared_ptr<BizStartArgs>& args) {
  if (playType == kPreview) {
    auto preview = std::dynamic_pointer_cast<PreviewStartArgs>(args);
    if (!preview || preview->quality == -1) return;
    if (auto media = findMedia(dataId)) {
      ExclusiveLock lock(media->lock);
      media->previewQuality = preview->quality;
    }
  } else if (playType == kPlayback) {
    auto playback = std::dynamic_pointer_cast<PlaybackStartArgs>(args);
    if (!playback) return;
    std::lock_guard<std::mutex> lock(playbackMutex_);
    if (playback->startTime > 0) playbackStart_ = playback->startTime;
    if (playback->endTime > 0) playbackEnd_ = playback->endTime;
  }
}

vmedia::player::StartParams BizMediaPlayer::getPlayParams(const DeviceMediaID& id, int32_t playType) {
  vmedia::player::StartParams params;
  params.first = getPlayOption(params, id.deviceID);
  if (playType == kPlayback) {
    {
      std::lock_guard<std::mutex> lock(playbackMutex_);
      params.startTime = playbackStart_;
      params.endTime = playbackEnd_;
    }
    if (auto stored = getPlaybackParams(id.deviceID)) {
      std::lock_guard<std::mutex> lock(playbackMutex_);
      params.speedNum = stored->speedNumerator;
      params.speedDen = stored->speedDenominator;
    }
  }
  return params;
}

void BizMediaPlayer::startFrameCapture(int32_t playType, int32_t dataId, const std::vector<DeviceMediaID>& ids) {
  for (const DeviceMediaID& id : ids) {
    const MediaID target{dataId, programIdOf(playType, id.channelID), id.renderHandle};
    if (playType == kPreview || playType == kPlayback) {
      std::string path = lastFramePath(id.deviceID, id.channelID, playType);
      if (!path.empty()) Snapshot(id, SnapshotParams{1, 0, 3, std::move(path)});
    }
    if (playType == kPreview) {
      EnableHS(true, target);
      EnableNS(true, target);
    }
  }
}

void BizMediaPlayer::installRenderCallbacks(int32_t dataId) {
  if (!renderCallbacksEnabled_) return;
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return;
  std::call_once(playRateRuleOnce_, [this] {
    playRateRule_ = std::make_shared<vmedia::player::PlayRateRule>();
    playRateRule_->value1 = 5;
    playRateRule_->value2 = 67;
  });
  SetPlayRateRule(1, playRateRule_, dataId);
  const std::weak_ptr<vmedia::player::Player> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<BizMediaPlayer>(weak.lock()); };
  vmedia::render::StatisticsCallbacks callbacks;
  callbacks.abnormal = [self](int64_t handle, vmedia::render::RenderAbnormalType type) {
    if (auto player = self()) player->OnRenderAbnormal(handle, type);
  };
  callbacks.frameRate = [self](int64_t handle, int fps) {
    if (auto player = self()) {
      if (auto collector = player->getLogCollectorByRenderHandle(handle)) collector->AddFrameRateSample(fps);
    }
  };
  callbacks.abnormalRatio = [self](int64_t handle, double ratio) {
    if (auto player = self()) player->updateLowFpsRate(handle, ratio);
  };
  for (int64_t handle : renderHandlesOf(*media)) {
    vmedia::player::engineRenderManager().registerStatisticsCallback(handle, callbacks);
  }
}

void BizMediaPlayer::OnRenderAbnormal(int64_t renderHandle, vmedia::render::RenderAbnormalType type) {
  if (type == vmedia::render::kRenderAbnormalWholeHistory) {
    RequestRelaySwitch(renderHandle);
    return;
  }
  if (type != vmedia::render::kRenderAbnormalRecent) return;
  int32_t owner = -1;
  {
    std::lock_guard<std::mutex> lock(mediaListMutex_);
    for (const auto& [dataId, media] : mediaList_) {
      SharedLock mediaLock(media->lock);
      if (media->renders.count(renderHandle) != 0) owner = dataId;
    }
  }
  if (owner != -1) NotifyStatus(static_cast<StatusType>(kStatusRenderAbnormal), MediaID{owner, -1, renderHandle});
}

void BizMediaPlayer::stop(const std::vector<DeviceMediaID>& ids, int32_t reason) {
  for (const DeviceMediaID& id : ids) {
    const int32_t dataId = GetDataID(id);
    if (std::shared_ptr<DeviceMediaInfo> media = dataId == -1 ? nullptr : findMedia(dataId)) {
      ExclusiveLock lock(media->lock);
      media->stopReason = reason;
      auto entry = std::find_if(media->renders.begin(), media->renders.end(),
                                [&](const auto& item) { return item.second.channel == id.channelID; });
      if (entry != media->renders.end()) media->renders.erase(entry);
    }
    StopMediaProcess(dataId);
  }
}

void BizMediaPlayer::OnProgramFinishedHook(int32_t dataId, int32_t reason) { onMediaStopped(dataId, reason); }

void BizMediaPlayer::onMediaStopped(int32_t dataId, int32_t reason) {
  if (dataId == kTalkDataId) setFlag(kFlagTalkActive, false);
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (renderCallbacksEnabled_ && media) {
    for (int64_t handle : renderHandlesOf(*media)) {
      vmedia::player::engineRenderManager().unregisterStatisticsCallback(handle);
    }
  }
  if (reason == 0 && media) {
    SharedLock lock(media->lock);
    reason = media->stopReason;
  }
  if (reason == 0) reason = 1;
  if (auto kernel = getKernelCollector(dataId)) kernel->End(reason);
  if (auto log = getLogCollector(dataId)) log->unregisterActivity(GetTotalBytes(dataId), reason);
}

void BizMediaPlayer::OnProgramFinished(const StatusRecord& status, const MediaID& id) {
  Player::OnProgramFinished(status, id);
  if (status.status == 0 && id.dataId != kTalkDataId && IsStopped(-2) == 0 && IsStopped(kTalkDataId) == 0) {
    StopProgram(kTalkDataId, true);
  }
}

int BizMediaPlayer::restartPlayback(int32_t dataId) {
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return vutil::kErrMediaOperationFailed;
  std::vector<DeviceMediaID> ids;
  {
    SharedLock lock(media->lock);
    for (const auto& [handle, entry] : media->renders) {
      ids.push_back(DeviceMediaID{media->deviceID, entry.channel, handle, entry.window, media->skipStatistics});
    }
  }
  if (ids.empty()) return vutil::kErrMediaOperationFailed;
  auto args = std::make_shared<PlaybackStartArgs>();
  args->startTime = playbackStartTime();
  args->endTime = playbackEndTime();
  return startMedia(ids, args);
}

// ---- pause, resume, speed ----

bool BizMediaPlayer::pause(const DeviceMediaID& id) {
  const int32_t dataId = GetDataID(id);
  if (GetRecordEvent(dataId, id.renderHandle).ok) StopRecord(id.renderHandle, dataId);
  return Pause(id.renderHandle, dataId);
}

bool BizMediaPlayer::resume(const DeviceMediaID& id) { return Resume(id.renderHandle, GetDataID(id)); }

bool BizMediaPlayer::setSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator) {
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], setSpeed:: speedNumerator = %d, speedDenominator = %d\n",
                  static_cast<void*>(this), numerator, denominator);
  std::shared_ptr<PlaybackParams> params = getPlaybackParams(deviceID);
  if (!params) return false;
  {
    std::lock_guard<std::mutex> lock(playbackMutex_);
    if (params->speedNumerator == numerator && params->speedDenominator == denominator) return true;
    params->speedNumerator = numerator;
    params->speedDenominator = denominator;
  }
  const int32_t dataId = GetDataID(DeviceMediaID{deviceID, -1, 0, 0, false});
  if (dataId == -1) return false;
  stopRecordings(dataId);
  vmedia::player::PlayOptions options;
  options.speedNum = numerator;
  options.speedDen = denominator;
  options.startTime = GetPlayTime(dataId);
  options.endTime = -1;
  ChangePlayOptions(options, dataId);
  return true;
}

void BizMediaPlayer::setPlaybackTime(int64_t start, int64_t end) {
  std::lock_guard<std::mutex> lock(playbackMutex_);
  playbackStart_ = start;
  playbackEnd_ = end;
}

// ---- what the derived players supply ----

int BizMediaPlayer::queryPlayingMedia() { return 0; }
bool BizMediaPlayer::updateEventTypes() { return true; }
bool BizMediaPlayer::startPreview(const DeviceMediaID& /*id*/, int32_t /*quality*/) { return false; }
bool BizMediaPlayer::startTalk(const DeviceMediaID& /*id*/, int32_t /*talkMode*/, int32_t /*voiceMode*/) {
  return false;
}
void BizMediaPlayer::stopTalk(int32_t /*reason*/) {}
bool BizMediaPlayer::unmuteTalk(const DeviceMediaID& /*id*/) { return false; }
bool BizMediaPlayer::muteTalk(const DeviceMediaID& /*id*/) { return false; }
void BizMediaPlayer::startTalkPreview(const DeviceMediaID& /*id*/,
                                      const std::shared_ptr<vmedia::transport::SessionParam>& /*session*/) {}
void BizMediaPlayer::setTalkAudioTaps(bool /*installed*/) {}
bool BizMediaPlayer::checkPlaybackParams(const std::string& /*deviceID*/) { return true; }
std::shared_ptr<vmedia::transport::SessionParam> BizMediaPlayer::openSession(const std::vector<DeviceMediaID>& ids,
                                                                             int32_t dataId, int32_t playType) {
  // Without the embedder's device facts this base knows no device to open a
  // session with (the SDK player brings its own).
  if (!deviceInfoProvider_ || ids.empty()) return nullptr;
  auto session = std::make_shared<vmedia::transport::SessionParam>();
  session->args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  session->devParam = std::make_shared<vnet::npm::NPMDevParam>();
  const DeviceMediaID& first = ids.front();
  DeviceInfoRecord info;
  if (deviceInfoProvider_->DeviceInfo(first.deviceID, first.channelID, &info)) fillFromDeviceInfo(info, *session);
  AudioPermissionRecord permission;
  if (deviceInfoProvider_->AudioPermission(first.deviceID, first.channelID, &permission)) {
    fillAudioPermission(permission, *session);
  }
  for (const DeviceMediaID& id : ids) vmedia::transport::fields::channels(*session->args).push_back(id.channelID);
  vmedia::transport::fields::requestKind(*session->devParam) = 1;
  vmedia::transport::fields::tryType(*session->devParam) = getTryType(*session, playType);
  adjustSessionParam(playType, dataId, *session);
  return session;
}
void BizMediaPlayer::createDataSource(const std::vector<DeviceMediaID>& /*ids*/, int32_t /*dataId*/,
                                      int32_t /*playType*/) {}
int32_t BizMediaPlayer::chooseTalkSampleRate(const std::string& /*deviceID*/, int32_t /*channel*/,
                                             int32_t /*preferred*/) {
  return 16000;
}
int32_t BizMediaPlayer::getTryType(const vmedia::transport::SessionParam& /*session*/, int32_t /*playType*/) {
  return 0;
}
void BizMediaPlayer::applyDisplayDefaults(int32_t /*dataId*/, const std::vector<DeviceMediaID>& /*ids*/) {}
int32_t BizMediaPlayer::getPlayOption(vmedia::player::StartParams& /*params*/, const std::string& /*deviceID*/) {
  return 1;
}
void BizMediaPlayer::onSessionStatusHook(int32_t /*dataId*/) {}
int32_t BizMediaPlayer::finishReasonIndex(int32_t /*code*/, bool /*flag*/) { return -1; }

void BizMediaPlayer::updateLowFpsRate(int64_t renderHandle, double rate) {
  if (auto collector = getLogCollectorByRenderHandle(renderHandle)) collector->fillLowFPSToEvent(rate);
}

void BizMediaPlayer::setCollectorPlayType(int32_t dataId, int32_t playType) {
  if (auto collector = getKernelCollector(dataId)) collector->SetKind(playType);
}

void BizMediaPlayer::adjustSessionParam(int32_t playType, int32_t /*dataId*/,
                                        vmedia::transport::SessionParam& session) {
  if (playType == kPlayTypeTalk) {
    session.sessionType = 3;
    session.talkChannel = session.talkSetting;
  }
  if (session.args) session.args->requestType = vmedia::transport::playTypeClass(session.sessionType);
  if (playType != kPreview && session.devParam) session.devParam->shareFlag = 0;
}

// ---- render and audio settings ----

void BizMediaPlayer::SetDisplayMode(const DeviceMediaID& id, const vmedia::render::DisplayParam& param) {
  if (!findMedia(GetDataID(id))) return;
  vmedia::player::engineRenderManager().setDisplayParam(id.renderHandle,
                                                        std::make_shared<vmedia::render::DisplayParam>(param));
}

void BizMediaPlayer::SetMute(const DeviceMediaID& id, bool mute, float volume) {
  const int32_t dataId = GetDataID(id);
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return;
  // Read before the media's lock: the volume comes from the Player's records.
  const float current = mute && volume == -1.0f ? GetVolume(dataId, id.renderHandle) : volume;
  float restore = 0.0f;
  {
    ExclusiveLock lock(media->lock);
    auto entry = media->renders.find(id.renderHandle);
    if (entry == media->renders.end() || entry->second.muted == mute) return;
    entry->second.muted = mute;
    if (mute) {
      entry->second.volume = current;
    } else {
      restore = entry->second.volume;
    }
  }
  if (mute) {
    SetRenderVolume(0.0f, id.renderHandle, dataId);
  } else {
    Player::SetVolume(restore, id.renderHandle, dataId);
  }
}

void BizMediaPlayer::SetVolume(const DeviceMediaID& id, float volume, bool silent) {
  const int32_t dataId = GetDataID(id);
  if (!findMedia(dataId)) return;
  if (silent) {
    SetRenderVolume(volume, id.renderHandle, dataId);
  } else {
    Player::SetVolume(volume, id.renderHandle, dataId);
  }
}

void BizMediaPlayer::WindowRefreshPaint(const DeviceMediaID& id) {
  if (findMedia(GetDataID(id))) vmedia::player::engineRenderManager().onPaint(id.renderHandle);
}

void BizMediaPlayer::WindowSizeChanged(const DeviceMediaID& id) {
  if (findMedia(GetDataID(id))) vmedia::player::engineRenderManager().onSize(id.renderHandle);
}

// ---- playback parameters ----

void BizMediaPlayer::SetPlaybackParams(const std::string& deviceID, std::shared_ptr<PlaybackParams> params) {
  std::lock_guard<std::mutex> lock(playbackMutex_);
  if (!playbackParams_.emplace(deviceID, std::move(params)).second) {
    vutil::logPrint(vutil::kLogInfo, kTag, "already set PlaybackParams for device: %s \n", deviceID.c_str());
  }
}

std::shared_ptr<PlaybackParams> BizMediaPlayer::getPlaybackParams(const std::string& deviceID) {
  std::lock_guard<std::mutex> lock(playbackMutex_);
  auto found = playbackParams_.find(deviceID);
  return found == playbackParams_.end() ? nullptr : found->second;
}

// ---- listeners ----

void BizMediaPlayer::SetStatusListener(StatusListener listener, void* context) {
  std::lock_guard<std::mutex> lock(statusListenerMutex_);
  statusListener_ = std::move(listener);
  statusListenerContext_ = context;
}

void BizMediaPlayer::ClearStatusListener() {
  std::lock_guard<std::mutex> lock(statusListenerMutex_);
  statusListener_ = nullptr;
  statusListenerContext_ = nullptr;
}

void BizMediaPlayer::SetFileInfoListener(FileInfoListener listener) {
  std::lock_guard<std::mutex> lock(fileInfoListenerMutex_);
  fileInfoListener_ = std::move(listener);
}

void BizMediaPlayer::ClearFileInfoListener() {
  std::lock_guard<std::mutex> lock(fileInfoListenerMutex_);
  fileInfoListener_ = nullptr;
}

}  // namespace vbusiness::media
