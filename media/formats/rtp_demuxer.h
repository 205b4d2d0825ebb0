// RTPDemuxer: the core of the RTP demultiplexer. It reads interleaved frames
// from a byte ring ('$', interleave id, 16-bit length, an RTP packet; or
// '@', kind, length, a description of the device's channels or an event),
// keeps one TrackDescription per announced channel, and depacketises H.264
// (RFC 6184: single NAL units, FU-A), H.265 (RFC 7798: single NAL units,
// FU), MJPEG, AAC (RFC 3640 AU headers) and G.711 into each channel's
// queues: video as Annex B frames, AAC as ADTS frames.
//
// Aggregation packets (STAP, MTAP, AP) are refused and logged. Channels are
// capped at kMaxChannels; frames of further ids are dropped.
//
// Threads: one thread (the owning demultiplexer's). Ownership: the ring is
// shared, the queues are borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"
#include "media/formats/rtp_packet_parser.h"

namespace vmedia::demux {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

// a - b of two 16-bit sequence numbers, as the shorter way round the wrap.
int rtpSequenceDistance(int a, int b);

class RTPDemuxer {
 public:
  static constexpr int kMaxBody = 1500;
  static constexpr int kMaxChannels = 64;

  enum Step : int {
    kHandled = 0,
    kDescribed = 1,  // the channel list changed
    kSkipped = 2,    // a packet of no channel
    kBadPayload = -1,
    kQueueFull = -2,
    kNoQueue = -3,
    kNeedData = -4,
    kNoInput = -5,
  };

  struct TrackDescription {
    int id = -1;
    int audioInterleave = -1;
    int videoInterleave = -1;
    int32_t audioCodec = -1;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int channels = 0;
    int32_t videoCodec = -1;
    bool audioInfoPending = true;
    // The video frame being built.
    bool frameComplete = false;
    bool frameStarted = false;
    bool tailOpen = false;  // a frame of this track is the video queue's tail
    bool jpegHeader = false;
    int lastSequence = -1;
    bool smartCoded = false;
    bool noValidTimestamp = false;
    int64_t utcMs = -1;
    bool lastMarker = true;
    // AAC (RFC 3640).
    int sizeLength = 0;
    int indexLength = 0;
    int indexDeltaLength = 0;
    int profile = 1;
    ESBufferQueue* video = nullptr;
    ESBufferQueue* audio = nullptr;
  };

  struct Change {
    int channel;  // the stream's channel id
    int change;   // 1 added, 2 changed, 3 removed
  };

  void SetInput(std::shared_ptr<SystemBuffer> input) { input_ = std::move(input); }
  void SetInputEnded(bool ended) { inputEnded_ = ended; }
  bool InputEnded() const { return inputEnded_; }
  const std::shared_ptr<SystemBuffer>& Input() const { return input_; }

  // Handles the next interleaved frame.
  int Step();
  // Forgets the frames being built; descriptions are sent again.
  void Reset();

  TrackDescription* FindTrack(int id);
  const std::vector<Change>& Changes() const { return changes_; }
  void SetQueues(TrackDescription* track, ESBufferQueue* video, ESBufferQueue* audio);

 private:
  // 0 a frame is at the front, kNeedData to wait.
  int Resync();
  int HandleDescription(int kind, const uint8_t* body, int length);
  int HandlePacket(int interleave, const uint8_t* frame, int length);
  int DepacketizeVideo(TrackDescription* t, const RTPPacketParser& rtp, bool start, int32_t codec);
  int DepacketizeAAC(TrackDescription* t, const RTPPacketParser& rtp);
  void FinishFrame(int64_t timestamp, ESBufferQueue* queue, int64_t utcMs, bool smartCoded, bool noValidTimestamp,
                   int32_t codec);
  void PushAudioInfo(TrackDescription* t);
  TrackDescription* AddTrack(int id);
  // A gap before this packet costs the frame being built and queues a loss
  // frame.
  void CheckSequence(TrackDescription* t);
  void CompleteTails();
  // Logs the first refusal and then at every doubling of the count, so a
  // stream of refused packets cannot flood the log.
  void LogRefusal(const char* what);

  std::shared_ptr<SystemBuffer> input_;
  bool inputEnded_ = false;
  uint8_t copy_[kMaxBody + 4];
  std::vector<TrackDescription> tracks_;
  std::vector<Change> changes_;
  RTPPacketParser rtp_;
  int64_t refusals_ = 0;
  bool channelCapLogged_ = false;
};

}  // namespace vmedia::demux
