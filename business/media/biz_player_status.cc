// The business player's status path: engine status kinds to status bits,
// the side work some kinds need, and the two status queries.
#include <algorithm>

#include "business/media/biz_media_player.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/player/engine/engine_render_manager.h"

namespace vbusiness::media {

namespace {

constexpr const char* kTag = "BizMediaPlayer";
constexpr int32_t kNoiseSuppressorType = 1;
constexpr size_t kTalkReferenceFrames = 20;

using vmedia::player::MediaID;
using vutil::threads::ExclusiveLock;
using vutil::threads::SharedLock;

}  // namespace

void BizMediaPlayer::PlayerStatusCallback(StatusType kind, const MediaID& id, void* context) {
  if (context == nullptr) return;
  static_cast<BizMediaPlayer*>(context)->HandleStatus(kind, id);
}

void BizMediaPlayer::raiseStatus(int32_t dataId, int64_t renderHandle, uint32_t bit) {
  std::shared_ptr<DeviceMediaInfo> media;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    media = findMedia(dataId);
    if (media) {
      ExclusiveLock mediaLock(media->lock);
      media->statusBits[renderHandle] |= bit;
    }
  }
  if (bit == kBitMotorStatus && media) {
    int32_t motor = 0;
    {
      SharedLock mediaLock(media->lock);
      motor = media->motorFlag;
    }
    ConfigAudioProcessor(vmedia::player::AudioProcessorConfig{kNoiseSuppressorType, motor == 0 ? 1 : 0, 0, 0},
                         MediaID{dataId, -1, renderHandle});
  }
  std::lock_guard<std::mutex> lock(statusListenerMutex_);
  if (statusListener_) {
    statusListener_(static_cast<int32_t>(bit), dataId == kTalkDataId, makeDeviceMediaID(dataId, renderHandle), this,
                    statusListenerContext_);
  }
}

void BizMediaPlayer::HandleStatus(int32_t kind, const MediaID& id) {
  vutil::logPrint(vutil::kLogVerbose, kTag,
                  "[%p] PlayerStatusCallback:: statusType = %d, dataID = %d, programID = %d, pRenderHandle = %lld\n",
                  static_cast<void*>(this), kind, id.dataId, id.programId, static_cast<long long>(id.renderHandle));
  const bool isTalk = id.dataId == kTalkDataId;
  switch (kind) {
    case kStatusRunState:
      IsStopped(-2);
      break;
    case kStatusStreamState: {
      const int32_t state = GetStreamState(id).status;
      if (isTalk) {
        if (state == 2) {
          RestartSource(vmedia::player::StartParams{0, 0, 0, -1, -1, {}, {}, {}}, kTalkDataId);
          if (talkMode_.load() == 2) {
            const MediaID talk{kTalkDataId, 1, 0};
            if (!talkReferenceQueue_) {
              talkReferenceQueue_ = std::make_shared<vmedia::FrameQueue>(kTalkReferenceFrames);
            }
            talkReferenceQueue_->Clear();
            EnableAEC(true, talkReferenceQueue_, talk);
            EnableHS(true, talk);
            EnableNS(true, talk);
            setTalkAudioTaps(true);
          }
        } else if (state == 0 && talkMode_.load() == 2) {
          setTalkAudioTaps(false);
        }
      } else if (state == 2) {
        Player::SetVolume(GetVolume(id.dataId, id.renderHandle), id.renderHandle, id.dataId);
      }
      break;
    }
    case kStatusRecord:
      if (id.dataId <= kLastMediaDataId) {
        const vmedia::player::RecordEvent event = GetRecordEvent(id.dataId, id.renderHandle);
        if (!event.ok) OnRecordFinished(event, id);
      }
      break;
    case kStatusSnapshot: {
      const vmedia::player::SnapshotStatus result = GetSnapshotResult(id.dataId, id.renderHandle);
      if (result.accepted) {
        raiseStatus(id.dataId, id.renderHandle, 0);
      } else if (result.snapshotType == 0) {
        OnSnapshotFinished(result, id);
      } else if (result.code != 0 || (result.snapshotType != 1 && result.snapshotType != 2)) {
        raiseStatus(id.dataId, id.renderHandle, kBitSnapshotFailed);
      } else {
        renameLastFrame(result.path);
      }
      return;
    }
    case kStatusSessionStatus: {
      const int32_t status = GetSessionStatus(id.dataId);
      if (auto kernel = getKernelCollector(id.dataId)) {
        kernel->Start();
        kernel->SetGetUrlTime(status, 0);
        if (status == 4) kernel->End(0);
      }
      if (status == 4) {
        if (auto log = getLogCollector(id.dataId)) log->SendFirstPlayTime(vutil::steadyClockMs());
      } else if (status == 10) {
        onSessionStatusHook(id.dataId);
      }
      break;
    }
    case kStatusStreamNotice: {
      vmedia::render::RenderStatus status;
      vmedia::player::engineRenderManager().getRenderStatus(id.renderHandle, &status);
      if (auto media = findMedia(id.dataId)) {
        ExclusiveLock lock(media->lock);
        media->renderStatistics = static_cast<int32_t>(status.lastVideoPts);
      }
      break;
    }
    case kStatusDecoderRestart:
      if (IsStopped(kTalkDataId) == 0) stopTalk(0);
      StopRecord(id.renderHandle, id.dataId);
      return;
    default:
      break;
  }
  const uint32_t bit = statusBitOfKind(kind, isTalk);
  if (bit != 0) raiseStatus(id.dataId, id.renderHandle, bit);
}

PlayerAllStatus BizMediaPlayer::GetPlayerAllStatus(const DeviceMediaID& id, bool take) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  PlayerAllStatus all;
  const int32_t dataId = GetDataID(id);
  std::shared_ptr<DeviceMediaInfo> media = dataId == -1 ? nullptr : findMedia(dataId);
  if (!media) return all;
  const vmedia::player::PlayerStatus status = GetStatus(dataId, id.renderHandle);
  vutil::logPrint(vutil::kLogVerbose, kTag,
                  "[%p], GetPlayerAllStatus:: devID = %s, channelID = %d, renderHandle = %lld, dataID:%d\n",
                  static_cast<void*>(this), id.deviceID.c_str(), id.channelID, static_cast<long long>(id.renderHandle),
                  dataId);
  const vmedia::player::StreamStatus& stream = status.stream;
  all.playTime = status.playTime;
  all.recordDuration = stream.recordDuration;
  all.audioLevel = static_cast<int32_t>(stream.audioLevel);
  all.volumeTimes10 = static_cast<int32_t>(stream.volume * 10.0f);
  int32_t stopReason = 0;
  {
    SharedLock mediaLock(media->lock);
    auto bits = media->statusBits.find(id.renderHandle);
    if (bits != media->statusBits.end()) all.statusBits = bits->second;
    auto entry = media->renders.find(id.renderHandle);
    if (entry != media->renders.end()) {
      all.muted = entry->second.muted;
      if (entry->second.muted) all.volumeTimes10 = static_cast<int32_t>(entry->second.volume * 10.0f);
    }
    all.previewQuality = media->previewQuality;
    all.mediaFirstValue = media->firstValue;
    all.renderStatistics = media->renderStatistics;
    all.connectionKind = media->connectionKind;
    std::copy(media->detectionRegion.begin(), media->detectionRegion.end(), all.detectionRegion.begin());
    all.motorFlag = media->motorFlag;
    stopReason = media->stopReason;
  }
  all.snapshotAccepted = stream.snapshot.accepted;
  all.snapshotPath = stream.snapshot.path;
  all.snapshotCode = snapshotCode(stream.snapshot.code);
  all.snapshotKind = stream.snapshot.snapshotType;
  all.recording = stream.record.ok;
  all.recordPath = stream.record.path;
  all.recordCode = recordCode(stream.record.code);
  all.videoEvent = stream.videoEvent;
  all.decodeWidth = stream.videoWidth;
  all.decodeHeight = stream.videoHeight;

  const int32_t renderState = stream.state;
  const int32_t renderReason = stream.stateError;
  if (renderState != 2) {
    vutil::logPrint(vutil::kLogVerbose, kTag,
                    "[%p], getPlayerAllStatus:: programStatus = %d, programfinsinReason = %d\n",
                    static_cast<void*>(this), renderState, renderReason);
  }
  const uint32_t playType = flags() & kPlayTypeMask;
  if (renderState >= 1 && renderState <= 4) {
    all.playerStatus = renderState;
  } else if (renderState == 0) {
    const int32_t code = renderReason != 0 ? renderReason : stopReason;
    all.finishReasonCode = code;
    const EndedStatus ended = endedStatus(code, playType == kPlayTypePlayback, (flags() & kFlagTalkActive) != 0);
    all.playerStatus = ended.status;
    all.finishReasonIndex = ended.index;
  }
  const int32_t program = status.runState;
  if (program != 2) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p], GetPlayerAllStatus:: playerStatus = %d, iFinishReason = %d\n",
                    static_cast<void*>(this), program, status.finishReason);
  }
  if (program == 0) {
    all.programStatus = 6;
  } else if (program == 2 || program == 3) {
    all.programStatus = program;
  }
  if (program == 1) {
    all.programStatus = 1;
    all.playerStatus = 1;
  } else if (all.playerStatus == 5) {
    const int32_t index = finishReasonIndex(all.finishReasonCode, false);
    if (index != -1) all.finishReasonIndex = index;
  }
  all.connectProgress = connectProgressOf(status.sessionStatus);

  if (take) {
    ExclusiveLock mediaLock(media->lock);
    if ((flags() & kPlayTypePreview) != 0 || id.channelID < 0) {
      media->statusBits.clear();
    } else {
      media->statusBits.erase(id.renderHandle);
    }
  }
  return all;
}

TalkStatus BizMediaPlayer::GetTalkStatus(bool take) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  TalkStatus talk;
  std::shared_ptr<DeviceMediaInfo> media = findMedia(kTalkDataId);
  if (take) {
    ExclusiveLock mediaLock(media->lock);
    if (!media->statusBits.empty()) {
      talk.statusBits = media->statusBits.begin()->second;
      media->statusBits.clear();
    }
  }
  const vmedia::player::PlayerStatus status = GetStatus(kTalkDataId, 0);
  talk.talkLevel = static_cast<int32_t>(status.stream.audioLevel);
  const int32_t state = status.stream.state;
  const int32_t reason = status.stream.stateError;
  if (state >= 1 && state <= 4) {
    talk.talkStatus = state;
  } else if (state == 0) {
    talk.finishReasonCode = reason;
    const EndedStatus ended = endedStatus(reason, false, (flags() & kFlagTalkActive) != 0);
    talk.talkStatus = ended.status;
    talk.finishReasonIndex = ended.index;
  }
  if (status.runState == 1) {
    talk.talkStatus = 1;
  } else if (talk.talkStatus == 5) {
    const int32_t index = finishReasonIndex(reason, false);
    if (index != -1) talk.finishReasonIndex = index;
  }
  return talk;
}

}  // namespace vbusiness::media
