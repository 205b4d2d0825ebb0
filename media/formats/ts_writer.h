// TSWriter: the format core of TSStreamMux. It writes 188-byte transport
// packets into the muxer's sink, one per step or a run of one frame's PES
// packets: PAT, PMT and PES of one program
// (audio PID 0x44, video PID 0x45), plus private packets on the null PID
// that carry a packet counter and the wall-clock time of key frames. Video
// key frames carry the parameter sets in band; AAC without ADTS headers gets
// one per frame, and G.711 at other than its usual rate, G.726 and IMA ADPCM
// are carried WAV-framed with a 44-byte header per frame.
//
// The state goes on across the files of one recording (continuity counters,
// packet counters, the start state), so a split file continues the stream.
//
// Threads: the muxer's thread only. Ownership: queues and sink are borrowed.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"
#include "media/frame/media_info.h"

namespace vmedia::player {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

// MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, not reflected).
uint32_t mpegCrc32(const uint8_t* data, int length);

class TSWriter {
 public:
  static constexpr int kPacket = 188;
  static constexpr int kAudioPid = 0x44;
  static constexpr int kVideoPid = 0x45;
  static constexpr int kPmtPid = 0x42;

  enum Result : int {
    kVideoDone = 2,
    kAudioDone = 3,
    kPacketWritten = 0,
    kUnsupported = -1,
    kNoQueue = -2,
    kNoFrame = -3,
    kBadAudioFormat = -4,
    kWaiting = -5,
    kNoSink = -6,
    kSinkFull = -7,
    kDropped = -8,
  };

  TSWriter();
  void SetSink(SystemBuffer* sink) { sink_ = sink; }
  void SetQueues(ESBufferQueue* video, ESBufferQueue* audio) {
    slots_[1].queue = video;
    slots_[0].queue = audio;
  }
  bool HasQueues() const { return slots_[0].queue != nullptr || slots_[1].queue != nullptr; }
  void ConfigureMedia(const MediaInfo& info);
  // Writes the next packet, or a run of the frame in work's PES packets.
  int WriteNextPacket();

  bool IsTooShort() const { return !firstKeyWritten_ && mediaKind_ != 1; }
  int64_t GetDurationMs() const;
  int64_t FirstKeyPts() const { return firstKeyPts90_ < 0 ? 0 : firstKeyPts90_; }
  bool SmartCoded() const { return smartCoded_; }
  // Packets handed to the sink so far, over every file of the recording.
  int64_t TotalPackets() const { return totalPackets_; }

 private:
  struct Slot {
    ESBufferQueue* queue = nullptr;
    int pid = 0;
    uint8_t streamType = 0;
    uint8_t streamId = 0;
    uint8_t cc = 0;
    int64_t lastRawPts = -1;
    int64_t offset = 0;
    int64_t lastWrittenPts = -1;
    int64_t lastStep = 0;
    bool discontinuity = false;
    bool inBand = false;
    bool waitForKey = false;
  };

  int ChooseSlot();
  // Handles a frame that makes no packets; -100 when the frame has media.
  int TakeFrameWithoutPackets(int slot, const ESBufferFrame& info);
  void ApplyAudioFormat(const AudioInfo& info);
  void StartFrame(int slot, const ESBufferFrame& info);
  int WritePackets();
  int WritePesPacket();
  // One PES packet of the frame in work, its payload from the frame's bytes
  // (0xFF where they are missing).
  void WritePesPacketFrom(const uint8_t* bytes, int size);
  void CommitPackets();
  void WriteHeader(uint8_t* p, int pid, bool start, bool adaptation, uint8_t* cc);
  void WritePrivate(bool time);
  void WritePat();
  void WritePmt();
  uint8_t* PacketBuffer();
  void Emit(const uint8_t* packet);
  int64_t To90k(int64_t t, int clock) const { return clock > 0 ? t * 90000 / clock : t; }

  SystemBuffer* sink_ = nullptr;
  Slot slots_[2];
  int mediaKind_ = 3;
  uint8_t patCc_ = 0;
  uint8_t pmtCc_ = 0;
  int64_t totalPackets_ = 0;
  int64_t packetsAtTime_ = 0;
  int pesCount_ = 0;
  int startState_ = 0;
  int64_t firstKeyPts90_ = -1;
  int64_t firstKeyQueuedPts_ = -1;
  bool firstKeyWritten_ = false;
  bool audioWritten_ = false;
  AudioInfo audioFormat_;
  uint8_t wavHeader_[44] = {};
  std::vector<uint8_t> sets_[3];  // VPS, SPS, PPS, whole
  bool audioFormatChanged_ = false;
  int64_t wallRefMs_ = -1;
  int64_t wallRefPts_ = 0;
  bool smartCoded_ = false;
  bool absorbJumps_ = true;

  // The frame in work: its slot (-1 none), header, the PES header and
  // in-band bytes that precede its payload, and the bytes packetised so far.
  int work_ = -1;
  ESBufferFrame workInfo_;
  int64_t workPts_ = 0;
  int64_t workDts_ = -1;
  int64_t workLength_ = 0;
  std::vector<uint8_t> prefix_;
  int64_t done_ = 0;
  // Packets due before the frame's first PES packet: 3 time, 4 PAT, 5 PMT,
  // then 6 (first PES with in-band data) or 0.
  int nextKind_ = 0;
  uint8_t packet_[kPacket];
  // Bytes of whole packets built in the sink in place but not yet committed.
  int uncommitted_ = 0;
  static constexpr int kPacketsPerRead = 128;
};

}  // namespace vmedia::player
