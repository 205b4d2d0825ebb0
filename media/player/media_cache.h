// MediaCache: for one program of a live play instance, the compressed video
// from the start of the GOP on screen up to the newest frame, and the audio
// of the same span, so that a recording started now begins with a key frame
// from before the moment record was pressed. Once a recording is connected
// the cache hands it the cached frames first and then the live ones at the
// pace of the display.
//
// Frames are never copied: the cache, the pending queues and the recording's
// queues refer to the same pool blocks, counted by reference, so every queue
// that a frame passes between must share the pool of the queue it came
// from. Each queue holds at most kCapacity frames.
//
// Threads: the engine's stepping thread alone calls a cache; its queues are
// built without locks. The recording's queues are not owned; the engine
// disconnects them (StopOutput) before it releases them.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/ref_count_mem_pool.h"

namespace vmedia::player {

class MediaCache {
 public:
  using Queue = vutil::container::ESBufferQueue;
  using Frame = vutil::container::ESBufferFrame;

  static constexpr int kCapacity = 128;
  static constexpr int32_t kCodecH264 = 100;
  static constexpr int32_t kCodecH265 = 101;

  MediaCache() = default;
  ~MediaCache();
  MediaCache(const MediaCache&) = delete;
  MediaCache& operator=(const MediaCache&) = delete;

  // Each cache queue is made once, on the pool of the stream it caches.
  void CreateQueues(std::shared_ptr<vutil::RefCountMemPool> videoPool,
                    std::shared_ptr<vutil::RefCountMemPool> audioPool);
  void SetCodec(int32_t codec) { codec_ = codec; }
  // Rates of 0 or less leave a clock as it is.
  void SetClockRates(int32_t videoRate, int32_t audioRate);
  // 0, or -1 when the frame is not cached; the frame's block gets one more
  // reference per queue that keeps it.
  int32_t CacheFrame(int32_t isAudio, const Frame* frame);
  // A play position of the program's video (force: evict whatever the
  // position has passed even without a next GOP).
  void OnPlayPts(int64_t pts, bool force);
  // Starts feeding a recording; either queue may be null.
  void OutputCache(Queue* videoOut, Queue* audioOut);
  // The stream has ended: no play position will pass the frames still held
  // for the recording (the sound decoder, paced by its own render, may hand
  // its last packets over after the last picture was shown), so the
  // recording gets them all now, as far as its queues take them. The engine
  // calls this before it tells the recording that its input ended.
  void OutputRest();
  void StopOutput();
  // Forgets every frame; the recording connection and the codec stay.
  void ClearCache();
  void DestroyQueues();

  // For the engine's tests and the logs.
  int64_t GopStart() const { return gopStart_; }
  int64_t NextGopStart() const { return nextGopStart_; }
  int64_t LastEvictedPts() const { return lastEvictedPts_; }
  int64_t LastOutputPts() const { return lastOutputPts_; }
  int32_t Codec() const { return codec_; }
  const Queue* VideoCache() const { return videoCache_.get(); }
  const Queue* AudioCache() const { return audioCache_.get(); }
  const Queue* VideoPending() const { return videoPending_.get(); }
  const Queue* AudioPending() const { return audioPending_.get(); }

  // Whether a frame's bytes begin (after the first three-byte start code)
  // with a parameter set of codec; never reads past length.
  static bool IsParameterSet(int32_t codec, const uint8_t* data, int length);

 private:
  bool IsParameterSet(const Frame& frame) const;
  bool StartsGop(const Frame& frame) const;
  // Whether audio pts lies at or before video pts by the two clocks.
  static bool AudioAtOrBefore(int64_t audioPts, int32_t audioClock, int64_t videoPts, int32_t videoClock);
  void PushPendingVideo(const Frame& frame);
  // Hands the recording the pending frames up to play position pts, or
  // every pending frame when all.
  void FeedRecording(int64_t pts, bool all);
  void EvictGops(int64_t pts);
  void Evict(Queue& queue, const Frame* frame);
  static void ResetPending(std::unique_ptr<Queue>& pending, const Queue& cache);

  int64_t gopStart_ = -1;
  int64_t nextGopStart_ = -1;
  bool nextIsRefresh_ = false;
  int64_t lastEvictedPts_ = -1;
  int64_t lastOutputPts_ = -1;
  int32_t codec_ = -1;
  // A video frame found videoPending full: nothing more goes to the
  // recording until the next GOP start, so the gap stays decodable.
  bool pendingGap_ = false;
  std::unique_ptr<Queue> videoCache_;
  std::unique_ptr<Queue> audioCache_;
  Queue* videoOut_ = nullptr;
  Queue* audioOut_ = nullptr;
  std::unique_ptr<Queue> videoPending_;
  std::unique_ptr<Queue> audioPending_;
};

}  // namespace vmedia::player
