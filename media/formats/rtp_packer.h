// RTPPacker: the format core of RTPStreamMux. It turns each queued frame into
// RTP packets (RFC 3550; H.264 after RFC 6184, H.265 after RFC 7798, single
// NAL units or fragmentation units of at most 1456 bytes), each behind the
// 4-byte interleaved-channel header of RTSP ('$', channel, 16-bit length),
// and writes them into the sink. A frame's packets go in whole or wait.
//
// Track 0 is audio (SSRC 110), track 1 video (SSRC 120); both ride
// interleaved channel 0 and number their packets from 0, as the devices that
// receive them expect.
//
// Threads: the muxer's thread only. Ownership: queues and sink are borrowed.
#pragma once

#include <cstdint>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"
#include "media/frame/media_info.h"

namespace vmedia::player {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

// The payload type of a codec, 255 for none.
int rtpPayloadType(int32_t codec);

class RTPPacker {
 public:
  static constexpr int kMaxPacket = 1456;
  static constexpr int kMaxAudioFrame = kMaxPacket - 16;

  enum Result : int {
    kAudioSent = 2,
    kVideoSent = 1,
    kConsumed = 0,
    kEmptyVideo = -1,
    kNoQueue = -2,
    kNothing = -3,
    kNoSink = -4,
    kSinkFull = -5,
    kDropped = -6,
  };

  void SetSink(SystemBuffer* sink) { sink_ = sink; }
  void SetQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    tracks_[1].queue = video;
    tracks_[0].queue = audio;
  }
  void ConfigureMedia(const MediaInfo& info);
  int WriteNextFrame();

  bool IsTooShort() const { return !started_ && mediaKind_ != 1; }
  int64_t GetDurationMs() const;

 private:
  struct Track {
    uint8_t channel = 0;
    int32_t codec = -1;
    uint16_t sequence = 0;
    uint32_t ssrc = 0;
    int clock = 0;
    int64_t firstPts = -1;
    int64_t lastPts = -1;
    ESBufferQueue* queue = nullptr;

    // The RTP time of the frame in work, in the track's clock.
    uint32_t Timestamp() const {
      const int queueClock = queue->ClockRate();
      return queueClock > 0 ? static_cast<uint32_t>(int64_t{clock} * (lastPts - firstPts) / queueClock) : 0;
    }
  };

  int Choose();
  int SendAudio(Track& t, const ESBufferFrame& info, const uint8_t* data, int length);
  int SendVideo(Track& t, const ESBufferFrame& info, const uint8_t* data, int length);
  // Writes '$' header, RTP header (and extension) into out; returns its size.
  int Header(Track& t, const ESBufferFrame& info, bool marker, bool extension, uint32_t timestamp, int packetLength,
             uint8_t* out);

  SystemBuffer* sink_ = nullptr;
  Track tracks_[2] = {{0, -1, 0, 110, 16000, -1, -1, nullptr}, {0, -1, 0, 120, 90000, -1, -1, nullptr}};
  int mediaKind_ = 0;
  bool started_ = false;
  int64_t firstVideoPts_ = -1;
};

}  // namespace vmedia::player
