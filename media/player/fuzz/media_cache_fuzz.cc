// The media cache over arbitrary frame sequences from a device: kinds,
// flags, time stamps and bytes, with play positions, forced evictions,
// recordings that start, stall, drain and stop, and flushes.
//
// Input: byte 0 picks the codec (even H.264, odd H.265); then operations,
// each one byte whose low three bits say what it is:
//   0 video frame, 1 audio frame: {flags byte, pts step byte, length byte,
//     bytes}; flags: bits 0-1 kind, 2 key, 3 refresh point, 4 codec change;
//   2, 3 play position (3 forced): {pts step byte} (steps are signed);
//   4 recording starts: {capacity byte}; 5 recording stops; 6 flush;
//   7 the recording takes up to the next byte's count of frames.
// Checked: no cache queue above its capacity, and the frames a recording
// gets are never handed twice nor out of arrival order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/ref_count_mem_pool.h"
#include "media/player/media_cache.h"

namespace {

using vmedia::player::MediaCache;
using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

// Serials are kept in the frames' reserved word, which the cache copies.
struct Recording {
  std::unique_ptr<ESBufferQueue> queue;
  uint32_t lastSerial = 0;
  void Take(int count) {
    for (int i = 0; i < count && queue->Size() > 0; ++i) {
      const uint32_t serial = queue->Front()->reserved;
      if (serial <= lastSerial) std::abort();
      lastSerial = serial;
      queue->PopFront();
    }
  }
};

void checkBounds(const MediaCache& cache) {
  for (const ESBufferQueue* q : {cache.VideoCache(), cache.AudioCache(), cache.VideoPending(), cache.AudioPending()}) {
    if (q != nullptr && q->Size() > MediaCache::kCapacity) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  auto videoPool = std::make_shared<vutil::RefCountMemPool>(1 << 20, false, 0);
  auto audioPool = std::make_shared<vutil::RefCountMemPool>(1 << 18, false, 0);
  ESBufferQueue videoSource(0, videoPool, false);
  ESBufferQueue audioSource(0, audioPool, false);
  MediaCache cache;
  cache.CreateQueues(videoPool, audioPool);
  cache.SetCodec(in.Byte() % 2 == 0 ? MediaCache::kCodecH264 : MediaCache::kCodecH265);
  cache.SetClockRates(90000, 16000);
  Recording video;
  Recording audio;
  bool recording = false;
  uint32_t serial = 0;
  int64_t pts = 0;
  for (int ops = 0; in.More() && ops < 4096; ++ops) {
    const uint8_t op = in.Byte() & 7;
    switch (op) {
      case 0:
      case 1: {
        const uint8_t flags = in.Byte();
        pts += static_cast<int8_t>(in.Byte());
        const int length = in.Byte();
        ESBufferQueue& source = op == 0 ? videoSource : audioSource;
        ESBufferFrame frame;
        frame.SetKind(flags & 3);
        frame.SetKeyFrame((flags & 4) != 0);
        frame.SetSmartCodec((flags & 8) != 0);
        if ((flags & 16) != 0) {
          frame.SetCodecChange(true);
          frame.SetExtra((flags & 32) != 0 ? MediaCache::kCodecH265 : MediaCache::kCodecH264);
        }
        frame.pts = pts;
        frame.reserved = ++serial;
        const size_t take = std::min(static_cast<size_t>(length), size - in.at);
        bool queued = false;
        if (take > 0) {
          queued = source.Append(data + in.at, static_cast<int>(take), true);
          if (queued) {
            source.SetTailInfo(frame);
            source.Tail()->reserved = frame.reserved;
            source.CompleteFrame();
          }
        } else {
          queued = source.PushFrame(frame);
        }
        in.at += take;
        if (queued) {
          cache.CacheFrame(op, source.Front());
          source.PopFront();
        }
        break;
      }
      case 2:
      case 3:
        cache.OnPlayPts(pts + static_cast<int8_t>(in.Byte()), op == 3);
        break;
      case 4: {
        const int capacity = 1 + in.Byte() % 200;
        cache.StopOutput();
        video.queue = std::make_unique<ESBufferQueue>(capacity, videoPool, false);
        audio.queue = std::make_unique<ESBufferQueue>(capacity, audioPool, false);
        video.lastSerial = audio.lastSerial = 0;
        cache.OutputCache(video.queue.get(), audio.queue.get());
        recording = true;
        break;
      }
      case 5:
        cache.StopOutput();
        recording = false;
        break;
      case 6:
        cache.ClearCache();
        break;
      default:
        if (recording) {
          const int count = in.Byte();
          video.Take(count);
          audio.Take(count);
        }
        break;
    }
    checkBounds(cache);
  }
  cache.StopOutput();
  return 0;
}
