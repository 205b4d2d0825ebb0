/*
 * Keeps the programs of one media instance with the render handles and channel parameters bound to
 * them, and decides when each program's render may start, must pause or should be told of a
 * shortage or overflow. An id of -1 marks something not yet tied to a program; the first lookup
 * with a real id takes it over. ControlBuffering is the entry of the buffering half: it fetches
 * the render status, derives the buffered milliseconds from it, holds the program until the start
 * rule is met, then hands over to the live or playback control. Those steps share the program's
 * state and depend on that order.
 */
#include "media/player/engine/media_instance.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "foundation/log.h"
#include "media/player/engine/engine_render_manager.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";
}

MediaInstance::MediaInstance() {
  // Eight buckets and a load factor of one keep small maps small.
  renderHandles.max_load_factor(1.0f);
  renderHandles.rehash(8);
  channelParams.max_load_factor(1.0f);
  channelParams.rehash(8);
  programs.max_load_factor(1.0f);
  programs.rehash(8);
}

MediaInstance::~MediaInstance() = default;

// An exact match wins; otherwise the value stored under -1 is moved to key, so it can be claimed
// once only. With {-1: 500}, asking for 3 returns 500 and leaves {3: 500}; asking for 4 afterwards
// returns 0. Zero therefore means "nothing bound", and a lookup can change the map.
int64_t bindProgramValue(ProgramValueMap& map, int32_t key) {
  if (auto it = map.find(key); it != map.end()) return it->second;
  if (key == -1) return 0;
  auto unbound = map.find(-1);
  if (unbound == map.end()) return 0;
  const int64_t value = unbound->second;
  map.erase(unbound);
  map[key] = value;
  return value;
}

// Id -1 means whichever program the map yields first, or null when there is none; create plays no
// part then. For a real id, a program waiting under -1 is adopted before a new one is considered,
// even when create is false, so a plain lookup can re-key the map.
MediaProgram* MediaInstance::GetOrCreateProgram(int32_t programId, bool create) {
  if (programId == -1) return programs.empty() ? nullptr : programs.begin()->second.get();
  if (auto it = programs.find(programId); it != programs.end()) return it->second.get();
  if (auto unbound = programs.find(-1); unbound != programs.end()) {
    // Ownership leaves the map entry before the entry is erased, so the program object stays at
    // the same address and pointers to it remain valid across the re-keying.
    std::unique_ptr<MediaProgram> program = std::move(unbound->second);
    programs.erase(unbound);
    program->programId = programId;
    // The unbound render handle moves along with its program, and replaces a handle already stored
    // for programId. Leaving it under -1 would let the next new program claim the same handle.
    if (auto handle = renderHandles.find(-1); handle != renderHandles.end()) {
      program->renderHandle = handle->second;
      renderHandles.erase(handle);
      renderHandles[programId] = program->renderHandle;
    }
    MediaProgram* bound = program.get();
    programs[programId] = std::move(program);
    return bound;
  }
  if (!create) return nullptr;
  auto program = std::make_unique<MediaProgram>();
  program->live = playType == 1;
  program->frameQueueSize = videoFrameQueueSize;
  program->programId = programId;
  // This may claim the handle waiting under -1; without one the program starts with handle 0.
  program->renderHandle = GetRenderHandle(programId);
  MediaProgram* created = program.get();
  programs[programId] = std::move(program);
  return created;
}

int64_t MediaInstance::GetRenderHandle(int32_t programId) { return bindProgramValue(renderHandles, programId); }

int64_t MediaInstance::GetChannelParam(int32_t programId) { return bindProgramValue(channelParams, programId); }

// Two different misses: -1 for handle 0, which names no particular program, and -2 for a handle no
// entry holds. Callers must tell them apart, since -1 is a usable id for GetOrCreateProgram and -2
// is not.
int32_t MediaInstance::ProgramIdByRenderHandle(int64_t handle) const {
  if (handle == 0) return -1;
  for (const auto& [programId, value] : renderHandles) {
    if (value == handle) return programId;
  }
  return -2;
}

MediaProgram* MediaInstance::FindProgramByRenderHandle(int64_t handle) {
  // Handle 0 falls back to the first program, while an unknown handle is an error and gives null.
  // Neither path creates a program.
  if (handle == 0) return GetOrCreateProgram(-1, false);
  const int32_t programId = ProgramIdByRenderHandle(handle);
  if (programId == -2) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Can't find program id by handle:%lld", static_cast<void*>(this),
                    static_cast<long long>(handle));
    return nullptr;
  }
  return GetOrCreateProgram(programId, false);
}

}  // namespace vmedia::player

// ---- buffering ----

namespace vmedia::player {

namespace {

// Stands in both for a span whose clock rate is below 1 and for a decoder that reports no pending
// time.
constexpr int32_t kUnknownRateMs = 30;
// Bytes that must still fit, 256 KiB for video and 4 KiB for audio, before a packet queue counts
// as able to take more.
constexpr int32_t kVideoPacketRoom = 0x40000;
constexpr int32_t kAudioPacketRoom = 4096;
constexpr int32_t kPlaybackAudioShortMs = 30;
constexpr int32_t kPlaybackStartMs = 1000;

// A time the decoder left unset (FFmpeg's "no pts", the lowest int64) is
// no time at all, like -1: taking it as one made the buffered span
// overflow.
int64_t known(int64_t pts) { return pts == INT64_MIN ? -1 : pts; }

// pts and clock rate of a frame, or -1 for no frame (a frame without a
// format counts as none).
struct FramePts {
  int64_t pts = -1;
  int32_t rate = 1;
};

// The oldest or the newest frame of a queue, read under its lock.
FramePts endOf(FrameQueue* queue, bool newestFrame) {
  if (queue == nullptr) return {};
  queue->Lock();
  Frame* frame = newestFrame ? queue->PeekLast() : queue->Peek();
  FramePts result;
  // Time and rate are copied out while the lock is held; the frame itself must not be used once
  // the queue is unlocked.
  if (frame != nullptr && frame->format != -1) result = {known(frame->Pts()), frame->clockRate};
  queue->Unlock();
  return result;
}

}  // namespace

// Measures from the media time last rendered to the newest time the decoder side has reached. The
// result stays 0 when a queue is missing or either end is unknown. Needs renderStats filled
// beforehand.
void MediaProgram::UpdateBufferedMs(bool audio) {
  int32_t& buffered = audio ? audioBufferedMs : videoBufferedMs;
  buffered = 0;
  FrameQueue* rendered = (audio ? renderAudioFrames : renderVideoFrames).get();
  FrameQueue* decoded = (audio ? audioFrames : videoFrames).get();
  if (rendered == nullptr || decoded == nullptr) return;
  const DecoderPosition decoder = decoderPosition(*this, audio);
  const int64_t renderPts = known(audio ? renderStats.lastAudioPts : renderStats.lastVideoPts);
  int64_t start = renderPts;
  int32_t rate = audio ? renderStats.audioClockRate : renderStats.videoClockRate;
  // Nothing rendered yet: the span starts at the oldest frame nearest the render, then at the
  // oldest decoded one, then at the decoder's first pending time. A frame brings its own clock
  // rate, which must replace the render's or the division below would use the wrong units.
  if (start == -1) {
    FramePts front = endOf(rendered, false);
    if (front.pts == -1 && decoded != rendered) front = endOf(decoded, false);
    if (front.pts != -1) {
      start = front.pts;
      rate = front.rate;
    } else {
      start = known(decoder.firstPendingPts);
    }
  }
  // With separate queues the newest decoded frame overrides the decoder's last time. If the
  // decoder has no time, the newest frame queued for the render is used, and finally the render
  // position itself, which makes the span zero.
  int64_t end = known(decoder.lastPts);
  if (end != -1 && decoded != rendered) {
    if (const FramePts back = endOf(decoded, true); back.pts != -1) end = back.pts;
  } else if (end == -1) {
    end = endOf(rendered, true).pts;
  }
  if (end == -1) end = renderPts;
  if (start == -1 || end == -1) return;
  // With start 90000, end 180000 and rate 90000 the span is 1000 ms; without pending decoder time
  // 30 is added, giving 1030. The absolute value keeps a backward jump in time from producing a
  // negative buffer.
  int64_t ms = rate >= 1 ? std::llabs((end - start) * 1000 / rate) : kUnknownRateMs;
  ms += decoder.pendingMs > 0 ? decoder.pendingMs : kUnknownRateMs;
  buffered = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

// Full means either too many packets, by the smaller of the source limit and the queue's own
// capacity, or no space for room more bytes. A room of 0 or less skips the byte check.
bool packetQueueFull(vutil::container::ESBufferQueue& queue, int32_t room) {
  if (queue.Size() >= std::min(kSourceQueueLimit, queue.Capacity())) return true;
  return room > 0 && !queue.EnsureSpace(room, true);
}

// The span of the packets still waiting for the decoder, 0 when their
// times or clock are unknown or run backwards.
static int64_t queuedPacketMs(vutil::container::ESBufferQueue* packets) {
  if (packets == nullptr || packets->ClockRate() < 1) return 0;
  vutil::container::ESBufferFrame oldest;
  vutil::container::ESBufferFrame newest;
  if (packets->PeekFrontInfo(&oldest) != 0 || packets->PeekBackInfo(&newest) != 0) return 0;
  const int64_t first = known(oldest.pts);
  const int64_t last = known(newest.pts);
  // A single packet has equal ends and so counts as 0. At a clock of 90000, packets from 0 to
  // 45000 count as 500 ms.
  if (first < 0 || last <= first) return 0;
  return (last - first) * 1000 / packets->ClockRate();
}

bool MediaProgram::IsStreamReady(bool audio, int32_t thresholdMs) {
  FrameQueue* rendered = (audio ? renderAudioFrames : renderVideoFrames).get();
  vutil::container::ESBufferQueue* packets = (audio ? audioPackets : videoPackets).get();
  // At least one frame must already wait for the render; packets alone, even a full buffer of
  // them, do not make a stream ready.
  if (rendered == nullptr || !(audio ? HasAudio() : HasVideo()) || rendered->Size() < 1) return false;
  // Received packets are buffered media as much as decoded frames: the few
  // frame slots behind a paused render hold a fifth of a second of video and
  // little more audio, so counting frames alone could never reach a playback
  // re-buffer's second, and every re-buffer lasted until the packet buffer
  // was full (seconds, at the pace a device sends).
  const int32_t buffered = static_cast<int32_t>(
      std::min<int64_t>(int64_t{audio ? audioBufferedMs : videoBufferedMs} + queuedPacketMs(packets), INT32_MAX));
  // A packet buffer that takes no more cannot buffer further: what is there
  // must play, whatever the packets' times say.
  const bool packetsFull = packets != nullptr && packetQueueFull(*packets, audio ? kAudioPacketRoom : kVideoPacketRoom);
  if (buffered < thresholdMs && !packetsFull) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] %s stream buffer ready, buffer duration[%d], es num[%d], fq  num[%d]",
                  static_cast<void*>(this), audio ? "audio" : "video", buffered,
                  packets != nullptr ? packets->Size() : -1, rendered->Size());
  return true;
}

void MediaInstance::ControlBuffering(MediaProgram* program) {
  render::RenderManager& manager = engineRenderManager();
  // Cleared first so that no value of the previous round survives, then filled before the two
  // updates that read it.
  program->renderStats = render::RenderStatus{};
  manager.getRenderStatus(program->renderHandle, &program->renderStats);
  program->UpdateBufferedMs(true);
  program->UpdateBufferedMs(false);
  if (!program->ready) {
    // A requested stop opens the gate at once, so a program still waiting for its threshold is not
    // held back.
    bool buffered = stopRequested;
    if (!buffered) {
      const bool v = program->IsStreamReady(false, minBufferMs);
      // Audio counts towards the start only at normal speed. At any other speed a is false and
      // audioOk is true, so audio neither starts a program nor delays it.
      const bool a = program->IsStreamReady(true, minBufferMs) && speedNum == speedDen;
      const bool audioOk = a || !program->HasAudio() || speedNum != speedDen;
      const bool videoOk = v || !program->HasVideo();
      // Mode 1 waits for video alone, mode 0 for whichever stream is ready first, and the other
      // modes for both, where a stream the program lacks counts as ready.
      if (startMode == 1) {
        buffered = v;
      } else if (startMode == 0) {
        buffered = v || a;
      } else {
        buffered = audioOk && videoOk;
      }
    }
    if (!buffered) return;
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "[%p] duration ready:%d, %d\xEF\xBC\x8C"
                    "allow play?%d",
                    static_cast<void*>(this), program->videoBufferedMs, program->audioBufferedMs, allowPlay ? 1 : 0);
    program->ready = true;
    // The program is marked ready even when playing is not allowed; the render is then not started
    // here.
    if (allowPlay) StartProgramRender(program);
  }
  if (playType == 1) {
    ControlLiveBuffer(program);
  } else if (playType == 2 && !stopRequested) {
    ControlPlaybackBuffer(program);
  }
}

void MediaInstance::StartProgramRender(MediaProgram* program) {
  render::RenderManager& manager = engineRenderManager();
  manager.resetSync(program->renderHandle);
  if (!(stopRequested && (stageFlags & kStageProcess) != 0)) manager.setRenderMode(program->renderHandle, 1);
  // The first start of a playback uses the configured threshold; from here on a re-buffer has to
  // collect a full second.
  if (playType == 2) minBufferMs = kPlaybackStartMs;
}

// Buffer states are 0 shortage, 1 normal and 2 overflow. The render is told on entering shortage
// or overflow, with -1 passed for the other stream; a return to normal resets the sync instead,
// once both streams are normal or the other is absent.
void MediaInstance::ControlLiveBuffer(MediaProgram* program) {
  render::RenderManager& manager = engineRenderManager();
  const int64_t handle = program->renderHandle;
  void* self = static_cast<void*>(this);
  if (program->renderAudioFrames) {
    // Overflow begins above maxBufferMs but ends only at normalBufferMs, so a level wavering
    // around the maximum does not toggle the state. Shortage looks at the render's own audio level
    // and an empty queue rather than at the whole span.
    if (program->audioBufferState != 2 && program->audioBufferedMs > maxBufferMs) {
      program->audioBufferState = 2;
      manager.setBufferStatus(handle, -1, 2);
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] audio buffer overflow[a:%d][v:%d]", self, program->audioBufferedMs,
                      program->videoBufferedMs);
    } else if (program->audioBufferState != 0 && program->renderStats.audioBufferedMs < minBufferMs &&
               program->renderAudioFrames->Size() == 0) {
      program->audioBufferState = 0;
      manager.setBufferStatus(handle, -1, 0);
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] audio buffer shortage[a:%d][v:%d]", self, program->audioBufferedMs,
                      program->videoBufferedMs);
    } else if ((program->audioBufferState == 0 && program->audioBufferedMs >= normalBufferMs) ||
               (program->audioBufferState == 2 && program->audioBufferedMs <= normalBufferMs)) {
      program->audioBufferState = 1;
      vutil::logPrint(vutil::kLogDebug, kTag, "audio buffer normal %d", program->audioBufferedMs);
      if (!program->HasVideo() || program->videoBufferState == 1) {
        manager.resetSync(handle);
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p]buffer normal reset avsync [a:%d][v:%d]", self,
                        program->audioBufferedMs, program->videoBufferedMs);
      }
    }
  }
  if (program->HasVideo()) {
    if (program->videoBufferState != 2 && program->videoBufferedMs > maxBufferMs) {
      program->videoBufferState = 2;
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] video buffer overflow[a:%d][v:%d]", self, program->audioBufferedMs,
                      program->videoBufferedMs);
      manager.setBufferStatus(handle, 2, -1);
    } else if (program->videoBufferedMs <= normalBufferMs && program->videoBufferState != 1) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p]video buffer normal %d", self, program->videoBufferedMs);
      program->videoBufferState = 1;
      if (!program->HasAudio() || program->audioBufferState == 1) {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p]buffer normal reset avsync [a:%d][v:%d]", self,
                        program->audioBufferedMs, program->videoBufferedMs);
        manager.resetSync(handle);
      }
    }
  }
}

// One stream running dry is only reported while the other can carry on; the render is paused when
// neither can. Away from normal speed audio is left out and video alone decides.
void MediaInstance::ControlPlaybackBuffer(MediaProgram* program) {
  render::RenderManager& manager = engineRenderManager();
  const int64_t handle = program->renderHandle;
  void* self = static_cast<void*>(this);
  const bool useAudio = program->HasAudio() && speedNum == speedDen;
  if (program->HasAudio()) program->GetFrameQueue(true, true);
  const bool audioShort = useAudio && program->renderAudioFrames && program->renderAudioFrames->Size() == 0 &&
                          program->renderStats.audioBufferedMs < kPlaybackAudioShortMs;
  // An empty queue is not enough: after the first start minBufferMs is 1000, so video is short
  // only when less than a second is buffered behind that empty queue.
  const bool videoShort =
      program->renderVideoFrames && program->renderVideoFrames->Size() == 0 && program->videoBufferedMs < minBufferMs;
  if (useAudio && !audioShort) {
    if (videoShort && program->videoBufferState != 0) {
      vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] video buffer shortage", self);
      program->videoBufferState = 0;
      manager.setBufferStatus(handle, 0, -1);
    }
  } else if (program->renderVideoFrames && !videoShort) {
    if (audioShort && program->audioBufferState != 0) {
      vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] audio buffer shortage", self);
      program->audioBufferState = 0;
      manager.setBufferStatus(handle, -1, 0);
    }
  } else if (program->HasVideo() && known(program->renderStats.lastVideoPts) == -1 && program->videoPackets &&
             program->videoPackets->Size() > 0) {
    // A play that started on its first sound frame has not shown its first
    // picture yet while that picture's packets wait for the decoder: it is
    // still starting, not run dry, and a re-buffer would hold the picture
    // back for a whole second.
  } else {
    // Nothing left to play on either side: hold the render until the start
    // rule finds enough buffered again.
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] AV shortage pause", self);
    manager.setRenderMode(handle, 2);
    // Clearing ready sends the next ControlBuffering call back through the start rule, which is
    // what resumes the render.
    program->ready = false;
  }
  // Shortage ends as soon as its condition no longer holds, and the sync is reset because the
  // stream had fallen behind the other. A change away from normal speed also ends an audio
  // shortage, since audioShort is then false.
  if (program->audioBufferState == 0 && !audioShort) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] audio buffer normal", self);
    program->audioBufferState = 1;
    manager.resetSync(handle);
  }
  if (program->videoBufferState == 0 && !videoShort) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%p] video buffer normal", self);
    program->videoBufferState = 1;
    manager.resetSync(handle);
  }
}

}  // namespace vmedia::player
