/*
 * Keeps recent video and audio by groups of pictures (GOPs) and feeds a recording that can begin
 * with frames received before it started. CacheFrame puts an arriving frame into the play cache
 * and, once a recording has created them, into separate pending queues. OnPlayPts moves pending
 * frames up to the play position into the recorder's queues, then evicts GOPs the position has
 * passed and the audio that belongs to them. gopStart_ and nextGopStart_ hold the time stamps of
 * the two oldest GOP starts in the cache, with -1 for none, and steer both caching and eviction.
 */
#include "media/player/media_cache.h"

#include "foundation/log.h"
#include "media/formats/bitstream.h"

namespace vmedia::player {
namespace {

constexpr const char* kTag = "Cache";
constexpr int kStartCodeBytes = 3;
constexpr uint32_t kKindMedia = vutil::container::ESBufferFrame::kKindMedia;
constexpr uint32_t kKindParameterSet = vutil::container::ESBufferFrame::kKindParameterSet;

using Node = vutil::container::LinkQueue<vutil::container::ESBufferFrame>::Node;

// The frame flag that marks a picture from which decoding can restart while
// the last key frame before it is kept, and the one this cache sets on such
// a kept key frame.
bool isRefreshPoint(const MediaCache::Frame& frame) { return frame.IsSmartCodec(); }
bool isGopStartPicture(const MediaCache::Frame& frame) {
  return frame.Kind() == kKindMedia && (frame.IsKeyFrame() || isRefreshPoint(frame));
}

// The queue keeps its element-level Full to itself; this is the same count.
bool isFull(const MediaCache::Queue& queue) { return queue.Size() >= queue.Capacity(); }

}  // namespace

MediaCache::~MediaCache() { DestroyQueues(); }

void MediaCache::CreateQueues(std::shared_ptr<vutil::RefCountMemPool> videoPool,
                              std::shared_ptr<vutil::RefCountMemPool> audioPool) {
  // An existing queue is kept, so a repeated call changes nothing, and a null pool leaves that
  // stream without a cache. SetClockRates takes effect only after this.
  if (!videoCache_ && videoPool) videoCache_ = std::make_unique<Queue>(kCapacity, std::move(videoPool), false);
  if (!audioCache_ && audioPool) audioCache_ = std::make_unique<Queue>(kCapacity, std::move(audioPool), false);
}

void MediaCache::SetClockRates(int32_t videoRate, int32_t audioRate) {
  if (videoCache_ && videoRate > 0) videoCache_->SetClockRate(videoRate);
  if (audioCache_ && audioRate > 0) audioCache_->SetClockRate(audioRate);
}

bool MediaCache::IsParameterSet(int32_t codec, const uint8_t* data, int length) {
  // The shortest useful input is a 3-byte start code plus one byte of NAL header.
  if (data == nullptr || length < kStartCodeBytes + 1) return false;
  int offset = 0;
  int type = 0;
  if (codec == kCodecH264) {
    // In H.264, types 7 and 8 are the sequence and picture parameter sets; in H.265, 32 to 34 are
    // the video, sequence and picture ones.
    return vmedia::codec::findH264NalStart(data, length, &offset, &type) == 0 && (type == 7 || type == 8);
  }
  if (codec == kCodecH265) {
    return vmedia::codec::findH265NalStart(data, length, &offset, &type) == 0 && type >= 32 && type <= 34;
  }
  return false;
}

bool MediaCache::IsParameterSet(const Frame& frame) const {
  if (frame.block == nullptr) return false;
  return IsParameterSet(codec_, frame.block->data, frame.block->length);
}

// Refresh points do not count, unlike in isGopStartPicture: they need an earlier key frame, which
// a recording resuming after a gap may not have.
bool MediaCache::StartsGop(const Frame& frame) const {
  return (frame.Kind() == kKindParameterSet && IsParameterSet(frame)) ||
         (frame.Kind() == kKindMedia && frame.IsKeyFrame());
}

bool MediaCache::AudioAtOrBefore(int64_t audioPts, int32_t audioClock, int64_t videoPts, int32_t videoClock) {
  // Wider than 64 bits: a device's time stamps are whatever it sends, and
  // the product must not wrap into the opposite answer.
  return static_cast<__int128>(audioPts) * videoClock <= static_cast<__int128>(videoPts) * audioClock;
}

void MediaCache::PushPendingVideo(const Frame& frame) {
  if (!videoPending_) return;
  if (pendingGap_) {
    // After a lost frame the pictures that follow may refer to it, so they are skipped until a GOP
    // starts and there is room for it.
    if (!StartsGop(frame) || isFull(*videoPending_)) return;
    pendingGap_ = false;
  }
  if (isFull(*videoPending_) || !videoPending_->PushFrame(frame)) {
    pendingGap_ = true;
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p] record queue full, frames skipped until the next gop",
                    static_cast<void*>(this));
  }
}

int32_t MediaCache::CacheFrame(int32_t isAudio, const Frame* frame) {
  if (frame == nullptr) return -1;
  if (isAudio != 0) {
    // A full record queue loses this audio frame only; the next one may fit.
    if (audioPending_ && !isFull(*audioPending_)) audioPending_->PushFrame(*frame);
    if (!audioCache_ || isFull(*audioCache_)) return -1;
    if (!audioCache_->PushFrame(*frame)) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] cache audio failed, queue full", static_cast<void*>(this));
    }
    return 0;
  }

  PushPendingVideo(*frame);
  if (!videoCache_) return -1;
  if (isFull(*videoCache_)) {
    if (!StartsGop(*frame)) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] video cache queue full", static_cast<void*>(this));
      return -1;
    }
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] video cache queue full recv new gop update cache",
                    static_cast<void*>(this));
    // A new GOP is worth making room for. With a known next start the eviction goes up to that;
    // otherwise it is forced at the new frame's own time. The GOP state may have changed when the
    // code below reads it.
    if (gopStart_ != -1 && nextGopStart_ != -1) {
      OnPlayPts(nextGopStart_, true);
    } else if (nextGopStart_ == -1) {
      OnPlayPts(frame->pts, true);
    }
  }

  // Until a key frame arrives there is nothing to decode from, so other pictures are dropped.
  // Parameter sets are cached, as they precede the key frame they serve. A codec change takes
  // effect at once here; later ones are cached and applied when eviction reaches them.
  if (gopStart_ == -1) {
    if (frame->Kind() == kKindMedia && frame->IsKeyFrame()) {
      gopStart_ = frame->pts;
    } else if (frame->HasCodecChange()) {
      codec_ = frame->CodecId();
      return 0;
    } else if (!frame->IsKeyFrame() && frame->Kind() != kKindParameterSet) {
      return 0;
    }
  } else if (nextGopStart_ == -1 && isGopStartPicture(*frame)) {
    nextGopStart_ = frame->pts;
    nextIsRefresh_ = isRefreshPoint(*frame);
  }
  if (!videoCache_->PushFrame(*frame)) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p] cache video failed, queue full", static_cast<void*>(this));
  }
  return 0;
}

void MediaCache::FeedRecording(int64_t pts, bool all) {
  if (videoOut_ != nullptr && videoPending_ && !isFull(*videoOut_)) {
    while (Frame* head = videoPending_->Front()) {
      if (head->Kind() == kKindMedia) {
        // A picture ahead of the play position still goes out if it is not later than the last one
        // output: with position 100 and last output 120, a head at 110 passes and one at 130
        // waits.
        if (!all && head->pts > pts && head->pts > lastOutputPts_) break;
        lastOutputPts_ = head->pts;
      }
      // The frame is popped only after the push succeeds, so a full recorder queue leaves it at
      // the head for the next call.
      if (!videoOut_->PushFrame(*head)) break;
      videoPending_->PopFront();
    }
  }
  if (audioOut_ != nullptr && !isFull(*audioOut_) && audioPending_) {
    const int32_t videoClock = videoPending_ ? videoPending_->ClockRate() : 0;
    const int32_t audioClock = audioPending_->ClockRate();
    while (Frame* head = audioPending_->Front()) {
      if (!all && head->Kind() == kKindMedia && !AudioAtOrBefore(head->pts, audioClock, pts, videoClock)) break;
      if (!audioOut_->PushFrame(*head)) break;
      audioPending_->PopFront();
    }
  }
}

void MediaCache::OutputRest() { FeedRecording(-1, true); }

void MediaCache::OnPlayPts(int64_t pts, bool force) {
  if (videoPending_) FeedRecording(pts, false);
  if (!videoCache_) return;
  // A position at or before the last evicted picture also counts as passed, because the cache no
  // longer holds that time, as after a jump backwards.
  const bool passed = nextGopStart_ != -1 && (pts >= nextGopStart_ || pts <= lastEvictedPts_);
  if (!force && !passed) return;
  EvictGops(pts);
  if (!audioCache_) return;
  // Audio is dropped up to the oldest video GOP left. If a forced eviction left none, the
  // requested position is the limit.
  const int64_t limit = gopStart_ == -1 && force ? pts : gopStart_;
  const int32_t videoClock = videoCache_->ClockRate();
  const int32_t audioClock = audioCache_->ClockRate();
  while (Frame* head = audioCache_->Front()) {
    if (!AudioAtOrBefore(head->pts, audioClock, limit, videoClock)) break;
    audioCache_->PopFront();
  }
}

void MediaCache::Evict(Queue& queue, const Frame* frame) {
  // The time stamp is read before Erase, which ends the frame's life; EvictGops likewise fetches
  // node->next before evicting.
  if (frame->Kind() == kKindMedia) lastEvictedPts_ = frame->pts;
  queue.Erase(frame);
}

// Each pass drops the oldest GOP in three walks: through its start, through the rest of it, and on
// to the following start. With K100 P103 S K200 P203, where S is a parameter set, and position
// 200, K100 and P103 go and S K200 P203 stay; gopStart_ becomes 200 and nextGopStart_ -1.
void MediaCache::EvictGops(int64_t pts) {
  Queue& queue = *videoCache_;
  bool reference = false;
  // Every pass either ends the eviction or moves the oldest GOP start on;
  // the bound only guards against time stamps that repeat.
  for (int pass = 0; pass <= kCapacity; ++pass) {
    Node* node = queue.HeadNoLock();
    bool firstDone = false;
    while (node != nullptr && !firstDone) {
      Node* next = node->next;
      Frame& frame = node->value;
      if (frame.Kind() == kKindMedia && frame.IsKeyFrame()) {
        firstDone = frame.pts == gopStart_;
        // When the next start is a refresh point, the old key frame and its parameter sets stay.
        // With K100 P103 R200, only P103 goes and K100 becomes decode-only. A later R300 evicts
        // R200 and keeps K100, until a real key frame is next and K100 goes too.
        if (nextIsRefresh_) {
          // Decoding restarts at the refresh point only with this frame.
          frame.SetDecodeOnly(true);
          reference = true;
        } else {
          Evict(queue, &frame);
        }
      } else if (frame.Kind() == kKindMedia && isRefreshPoint(frame) && frame.pts == gopStart_) {
        Evict(queue, &frame);
        firstDone = true;
      } else if (!(nextIsRefresh_ && frame.Kind() == kKindParameterSet && IsParameterSet(frame))) {
        Evict(queue, &frame);
      }
      node = next;
    }
    if (!firstDone) {
      if (queue.Size() == 0) gopStart_ = -1;
      return;
    }

    bool secondDone = false;
    while (node != nullptr && !secondDone) {
      Node* next = node->next;
      Frame& frame = node->value;
      if (frame.HasCodecChange()) {
        // Updated before the parameter sets behind it are examined, since IsParameterSet reads NAL
        // types according to codec_.
        codec_ = frame.CodecId();
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Update Codec:%d", static_cast<void*>(this), codec_);
      }
      if (isGopStartPicture(frame)) {
        secondDone = frame.pts == nextGopStart_;
      } else if (frame.Kind() == kKindMedia) {
        Evict(queue, &frame);
      } else if (frame.Kind() == kKindParameterSet) {
        // Without a kept key frame, this parameter set belongs to the next GOP and ends the walk.
        // With one, the earlier sets are already kept and this one is evicted.
        if (!reference && IsParameterSet(frame)) {
          secondDone = true;
        } else {
          Evict(queue, &frame);
        }
      }
      if (secondDone) {
        gopStart_ = nextGopStart_;
        nextGopStart_ = -1;
      }
      node = next;
    }
    if (!secondDone) {
      if (queue.Size() == 0) gopStart_ = -1;
      return;
    }

    for (; node != nullptr && nextGopStart_ == -1; node = node->next) {
      const Frame& frame = node->value;
      if (isGopStartPicture(frame) && frame.pts != gopStart_) {
        nextGopStart_ = frame.pts;
        nextIsRefresh_ = isRefreshPoint(frame);
      }
    }
    // Repeats while the position has passed another start: with starts 100, 200 and 300 and
    // position 310, two passes leave 300. The test comes last, so a forced call makes at least one
    // pass.
    if (queue.Size() == 0 || nextGopStart_ == -1 || nextGopStart_ > pts) return;
  }
}

void MediaCache::ResetPending(std::unique_ptr<Queue>& pending, const Queue& cache) {
  if (pending) {
    // Leftovers of an earlier recording must not go out in the new one.
    pending->Clear();
  } else {
    pending = std::make_unique<Queue>(kCapacity, cache.GetPool(), false);
  }
  pending->SetClockRate(cache.ClockRate());
}

void MediaCache::OutputCache(Queue* videoOut, Queue* audioOut) {
  // The caller keeps ownership of both queues, which must stay alive until StopOutput.
  videoOut_ = videoOut;
  audioOut_ = audioOut;
  pendingGap_ = false;
  if (audioOut != nullptr && audioCache_) {
    ResetPending(audioPending_, *audioCache_);
    audioOut->SetClockRate(audioCache_->ClockRate());
  }
  if (videoOut != nullptr && videoCache_) {
    ResetPending(videoPending_, *videoCache_);
    videoOut->SetClockRate(videoCache_->ClockRate());
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "OutputCache: record cache frames");
  if (videoOut_ != nullptr && videoPending_) {
    // Copies the cached frames into the pending queue, so the recording starts with them; they
    // reach videoOut_ through later FeedRecording calls. A pending video queue exists only where a
    // video cache does.
    for (Node* node = videoCache_->HeadNoLock(); node != nullptr; node = node->next) PushPendingVideo(node->value);
  }
  if (audioOut_ != nullptr && audioPending_) {
    for (Node* node = audioCache_->HeadNoLock(); node != nullptr; node = node->next) {
      if (!audioPending_->PushFrame(node->value)) break;
    }
  }
}

void MediaCache::StopOutput() {
  videoOut_ = nullptr;
  audioOut_ = nullptr;
  // Frames not yet handed over are dropped, so OutputRest has to come before this if they are
  // wanted. The emptied queues are kept for ResetPending to reuse.
  if (audioPending_) audioPending_->Clear();
  if (videoPending_) videoPending_->Clear();
  lastOutputPts_ = -1;
  pendingGap_ = false;
}

void MediaCache::ClearCache() {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] ClearCache", static_cast<void*>(this));
  // Forgetting the time stamps lets the stream restart at lower ones; caching resumes at the next
  // key frame. videoOut_, audioOut_ and codec_ stay, so a running recording continues with what
  // arrives afterwards.
  gopStart_ = nextGopStart_ = lastEvictedPts_ = lastOutputPts_ = -1;
  nextIsRefresh_ = false;
  pendingGap_ = false;
  for (Queue* queue : {videoCache_.get(), audioCache_.get(), videoPending_.get(), audioPending_.get()}) {
    if (queue != nullptr) queue->Clear();
  }
}

void MediaCache::DestroyQueues() {
  videoCache_.reset();
  audioCache_.reset();
  videoPending_.reset();
  audioPending_.reset();
}

}  // namespace vmedia::player
