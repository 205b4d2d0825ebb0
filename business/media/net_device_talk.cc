// Talk of the device player: one more engine program, kTalkDataId, whose
// capture source and device data out carry the local voice to the device.
#include <cstring>
#include <memory>
#include <utility>

#include "business/media/net_device_player.h"
#include "business/media/talk_params.h"
#include "foundation/log.h"
#include "media/player/data_out_net_device.h"
#include "media/player/data_source_audio.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/stream_request_fields.h"

namespace vbusiness::media {

namespace {

constexpr const char* kTag = "NetDevicePlayer";
constexpr int32_t kOneWay = 0;
constexpr int32_t kTwoWay = 2;
// Samples of 16 bits, as the echo canceller takes the played audio.
constexpr int32_t kSampleS16 = 20;
// The engine's data source kind of a capture that feeds an encoder.
constexpr int32_t kTalkSourceKind = 2;
constexpr int32_t kMultiTransVersionCode = 4;
// The talk data out's muxers.
constexpr int32_t kTalkTs = 0;
constexpr int32_t kTalkRtp = 2;

using vmedia::player::MediaID;
using vutil::threads::ExclusiveLock;
using vutil::threads::SharedLock;

const MediaID kTalkProgram{kTalkDataId, 1, 0};

// Hands played audio to the echo canceller's reference queue. The queue is
// the one of this talk, captured when the taps are installed; a full queue
// drops the frame rather than wait on the render thread.
vmedia::render::AudioDataCallbacks referenceTaps(const std::shared_ptr<vmedia::FrameQueue>& queue) {
  vmedia::render::AudioDataCallbacks taps;
  taps.audioFrame = [queue](int64_t, const vmedia::Frame* frame) {
    if (!queue || frame == nullptr) return;
    vmedia::Frame* slot = queue->PeekWritable();
    if (slot == nullptr) return;
    vmedia::Frame::CopyProperties(*slot, *frame);
    slot->RefFrom(*frame);
    slot->ready = false;
    queue->Push();
  };
  taps.audioFrameInfo = [queue](int64_t, const vmedia::render::AudioFrameInfo* info) {
    if (!queue || info == nullptr) return;
    vmedia::Frame* slot = queue->PeekWritable();
    if (slot == nullptr || !slot->AllocAudio(kSampleS16, info->samples, info->channels)) return;
    slot->SetPts(info->pts);
    // Audio played without a frame is silence to the canceller.
    if (uint8_t* data = slot->Data(0)) std::memset(data, 0, static_cast<size_t>(slot->LineSize(0)));
    slot->ready = false;
    queue->Push();
  };
  return taps;
}

}  // namespace

bool NetDevicePlayer::startTalk(const DeviceMediaID& id, int32_t talkMode, int32_t voiceMode) {
  talkMode_.store(talkMode);
  setCollectorPlayType(kTalkDataId, kPlayTypeTalk);
  std::shared_ptr<DeviceMediaInfo> talk = findMedia(kTalkDataId);
  {
    ExclusiveLock lock(talk->lock);
    talk->deviceID = id.deviceID;
    talk->skipStatistics = id.skipStatistics;
    talk->renders[id.renderHandle] = RenderEntry{id.channelID, false, 0.0f, id.window};
  }
  setFlag(kFlagTalkActive, true);
  ReportProgramFinished(1, kTalkDataId, 0);
  startTalkPreview(id, openSession({id}, kTalkDataId, kPlayTypeTalk));
  if (talkMode == kOneWay) muteTalk(id);
  ReportProgramStatus(1, kTalkDataId);
  EnableVC(voiceMode != 0, kTalkProgram);
  EnableAGC(voiceMode != 0, kTalkProgram);
  return Start();
}

void NetDevicePlayer::startTalkPreview(const DeviceMediaID& id,
                                       const std::shared_ptr<vmedia::transport::SessionParam>& session) {
  if (!session) return;
  // The preview whose sound plays beside the talk: its sample rate is the
  // one the capture should match when the device allows it.
  int32_t dataId = GetDataID(DeviceMediaID{id.deviceID, id.channelID, 0});
  forEachRender(id.deviceID, [&](int32_t known, int64_t, int32_t channel, const std::shared_ptr<DeviceMediaInfo>&) {
    if (channel == id.channelID) dataId = known;
    return true;
  });
  // The engine does not yet tell the player the played stream's audio
  // rate, so no rate is preferred and the device's offer decides.
  const int32_t previous = 0;
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], Start talk preview[%s][%d] data id:%d, preSampleRate:%d\n",
                  static_cast<void*>(this), id.deviceID.c_str(), id.channelID, dataId, previous);
  const int32_t rate = chooseTalkSampleRate(id.deviceID, id.channelID, previous);
  attachTalkSources(id, rate, session);
}

bool NetDevicePlayer::attachTalkSources(const DeviceMediaID& id, int32_t sampleRate,
                                        const std::shared_ptr<vmedia::transport::SessionParam>& session) {
  const TalkCaptureParams capture = talkCaptureParams(sampleRate);
  vmedia::AudioInfo audio;
  audio.codec = capture.codec;
  audio.innerCodec = capture.reserved;
  audio.sampleRate = capture.sampleRate;
  audio.channels = capture.channels;
  audio.bitsPerSample = capture.bitsPerSample;
  auto source =
      std::make_shared<vmedia::player::DataSourceAudio>(audio, vmedia::player::DataSourceAudio::kCaptureMicrophone);
  // Devices of the multi-transport framing take the voice as RTP, the
  // older ones as a transport stream.
  const bool multiTrans =
      session->devParam && vmedia::transport::streamVersionCode(
                               vmedia::transport::fields::streamVersion(*session->devParam)) == kMultiTransVersionCode;
  const int32_t format = multiTrans ? kTalkRtp : kTalkTs;
  auto out = std::make_shared<vmedia::player::DataOutNetDevice>(format, *session, true, sessionClientFactory());
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], talk to %s: codec %d at %d Hz, format %d\n", static_cast<void*>(this),
                  id.deviceID.c_str(), capture.codec, capture.sampleRate, format);
  const bool sourceSet = SetupDataSource(std::move(source), kTalkSourceKind, kTalkDataId);
  return SetupDataOut(std::move(out), 1, kTalkDataId) && sourceSet;
}

bool NetDevicePlayer::unmuteTalk(const DeviceMediaID& id) {
  if (talkMode_.load() == kOneWay) SetMute(id, true, -1.0f);
  return SetFakeSlice(false, kTalkDataId);
}

bool NetDevicePlayer::muteTalk(const DeviceMediaID& id) {
  if (talkMode_.load() == kOneWay) SetMute(id, false, -1.0f);
  return SetFakeSlice(true, kTalkDataId);
}

void NetDevicePlayer::stopTalk(int32_t reason) {
  if (talkMode_.load() == kTwoWay) {
    EnableAEC(false, talkReferenceQueue_, kTalkProgram);
    EnableHS(false, kTalkProgram);
    EnableNS(false, kTalkProgram);
    setTalkAudioTaps(false);
  }
  std::shared_ptr<DeviceMediaInfo> talk = findMedia(kTalkDataId);
  {
    ExclusiveLock lock(talk->lock);
    talk->stopReason = reason;
  }
  StopProgram(kTalkDataId, true);
  setFlag(kFlagTalkActive, false);
}

void NetDevicePlayer::setTalkAudioTaps(bool installed) {
  std::shared_ptr<DeviceMediaInfo> talk = findMedia(kTalkDataId);
  int64_t handle = 0;
  {
    SharedLock lock(talk->lock);
    if (!talk->renders.empty()) handle = talk->renders.begin()->first;
  }
  auto& renders = vmedia::player::engineRenderManager();
  std::lock_guard<std::mutex> lock(talkMutex_);
  if (installed) {
    if (handle == 0) return;
    renders.registerAudioDataCallback(handle, referenceTaps(talkReferenceQueue_));
    tappedHandle_ = handle;
  } else if (tappedHandle_ != 0) {
    renders.unregisterAudioDataCallback(tappedHandle_);
    tappedHandle_ = 0;
  }
}

}  // namespace vbusiness::media
