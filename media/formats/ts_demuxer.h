// TSDemuxer: the core of the MPEG-TS demultiplexer. It reads 188-byte
// packets from a byte ring, keeps the programs of the PAT and the streams of
// their PMTs, assembles PES packets into access units (video) and audio
// frames in each stream's queues, keeps every program's time stamps on one
// continuous line across restarts and 33-bit wraps, and hands over the
// private messages a device sends on PID 0x1FFF.
//
// Everything read from the stream is bounded by the packet or the frame that
// holds it: a length that points past it makes the packet bad (kBad), and a
// table that fails to parse leaves the previous one in force.
//
// Threads: one thread (the owning demultiplexer's). Ownership: the ring is
// shared, the queues are borrowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"

namespace vmedia::demux {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

// CodecId of a PMT stream type; -1 for the types listed without a codec.
int32_t tsStreamTypeToCodec(int streamType);

class TSDemuxer {
 public:
  static constexpr int kPacketSize = 188;
  static constexpr int kNullPid = 0x1FFF;
  static constexpr int kMaxQueuedFrames = 118;
  // A PES that grows past this has lost its end (a frame of a 4K picture
  // stays far below): it is dropped with a loss mark.
  static constexpr size_t kMaxPesBytes = size_t{16} << 20;

  enum Result : int {
    kHandled = 0,
    kVideoFrame = 1,
    kAudioFrame = 2,
    kStreamsChanged = 3,
    kPrivateMessage = 5,
    kUnknownPid = 6,
    kBad = -1,
    kQueueFull = -2,
    kNeedData = -4,
    kNoInput = -5,
  };

  struct StreamEntry {
    int programNumber = 0;
    int audioPid = -1;
    int videoPid = -1;
    int audioType = -1;
    int videoType = -1;
    ESBufferQueue* video = nullptr;
    ESBufferQueue* audio = nullptr;
    // A codec change waits for the stream's queue.
    bool videoCodecPending = false;
    bool audioCodecPending = false;
  };

  struct Change {
    int programNumber;
    int change;           // 1 added, 2 changed, 3 removed
    StreamEntry removed;  // the entry as it was, for change 3
  };

  TSDemuxer();

  void SetInput(std::shared_ptr<SystemBuffer> input) { input_ = std::move(input); }
  void SetInputEnded() { inputEnded_ = true; }
  bool InputEnded() const { return inputEnded_; }
  const std::shared_ptr<SystemBuffer>& Input() const { return input_; }

  // Reads and handles one packet.
  int ReadPacket();
  // Reads and handles packets until one gives a result other than kHandled,
  // kVideoFrame, kAudioFrame or kUnknownPid, and returns that result.
  int ReadPackets();
  // While a seek is waited for: reads one packet and handles only the
  // private messages (kPrivateMessage); everything else is consumed unread.
  int ReadPacketWaitingSeek();

  // Forgets the time message, the input end, the default step and the seek
  // target; every program starts its PES and time-stamp state afresh and the
  // frames being assembled are dropped. The tables stay.
  void Reset();
  // Drops every frame being assembled and its PES state.
  void Flush();
  // A video or audio frame being assembled is completed first (a control
  // frame must not land inside it); true when one was.
  bool CompletePending(int programNumber, bool video);

  // Stream list, by program number (the first entry for -1 or an unknown one).
  StreamEntry* FindEntry(int programNumber);
  const std::vector<StreamEntry>& Entries() const { return entries_; }
  // The changes the last kStreamsChanged reported.
  const std::vector<Change>& Changes() const { return changes_; }
  // Stores the queues of an entry and gives them its codecs; a codec change
  // held back for want of a queue is pushed now.
  void SetQueues(StreamEntry* entry, ESBufferQueue* video, ESBufferQueue* audio);

  // The last private message.
  const uint8_t* PrivateMessage() const { return privateMessage_; }
  int PrivateLength() const { return privateLength_; }

  void SetRelativeTimestamps(bool on) { relativeTimestamps_ = on; }
  void SetSplitMode(int mode) { splitMode_ = mode; }
  void SetDetectKeyFrames(bool on) { detectKeyFrames_ = on; }
  void SetSeekTarget(int64_t pts) { seekTarget_ = pts; }

 private:
  struct PesState {
    int ccState = 0;  // 0 first packet, 1 assembling, 2 waiting for a PES start
    int lastCc = -1;
    bool pending = false;  // a frame is being assembled in `bytes`
    bool headerParsed = false;
    int firstStreamId = -1;
    int pesLength = 0;
    int headerLength = 0;
    // The PES collected so far, from its start code. It goes into the queue
    // once, when the PES is whole: one locked append per frame instead of
    // one per packet.
    std::vector<uint8_t> bytes;
    int64_t pts = -1;
    int64_t dts = -1;
    uint32_t extraFlags = 0;
    int64_t utcMs = -1;
    int64_t relativeBase = -1;
  };

  struct Program {
    int number = 0;
    int pmtPid = -1;
    bool hasStreams = false;
    PesState video;
    PesState audio;
    int64_t lastOut = -1;
    int64_t lastRaw = -1;
  };

  struct PacketHeader {
    bool pusi = false;
    int pid = 0;
    int afControl = 0;
    int cc = 0;
    int payloadOffset = 4;
    bool afStuffed = false;  // the adaptation field pads the payload
  };

  // Aligns the ring on a packet and makes packet_ point at its 188 bytes.
  bool Sync();
  bool ParseHeader(PacketHeader* header);
  int HandlePayload(const PacketHeader& header);
  int ParsePsi(const uint8_t* payload, int length, int pid, Program* program);
  int ParsePat(const uint8_t* section, int length);
  int ParsePmt(const uint8_t* section, int length, Program* program);
  int ParsePes(const PacketHeader& header, const uint8_t* payload, int length, Program* program, bool video);
  int ParsePesHeader(Program* program, PesState* state);
  void ClearPes(PesState* state);
  int ReadPrivate(const uint8_t* payload, int length);
  int Complete(Program* program, bool video);
  void DropPending(PesState* state);
  void PushCodecFrame(StreamEntry* entry, bool video);
  int64_t ContinueTimeline(Program* program, int64_t raw);
  Program* FindProgram(int number);
  StreamEntry* FindEntryExact(int programNumber);
  // The program and kind (video or audio) a PID's PES belongs to.
  bool FindStream(int pid, Program** program, StreamEntry** entry, bool* video);
  // Whether the packet may complete a frame that its queue has no room for.
  bool QueueFullFor(const PacketHeader& header);
  // Whether a frame of need bytes must wait for the consumer to make room:
  // false when it fits now, or when it never will.
  bool MustWait(ESBufferQueue* queue, int need);
  // The same for every frame being assembled.
  bool MustWaitForPending();
  int FlushAtEnd();
  int ReadOne();
  int ReadOneWaitingSeek();
  // Packets read are given back to the ring in steps: every Consume posts
  // the ring's read signal, too much for each 188 bytes. Nothing stays held
  // once a public reader returns.
  void Consume(int n);
  void ReleaseConsumed();
  // The ring's bytes not yet read.
  int Available() const;

  static constexpr int kConsumeStep = 32 * 1024;
  int deferred_ = 0;

  std::shared_ptr<SystemBuffer> input_;
  bool inputEnded_ = false;
  uint8_t copy_[kPacketSize];
  const uint8_t* packet_ = nullptr;

  std::vector<Program> programs_;
  std::vector<StreamEntry> entries_;
  std::vector<Change> changes_;

  uint8_t privateMessage_[kPacketSize];
  int privateLength_ = 0;
  int64_t utcSeconds_ = -1;
  bool utcPending_ = false;
  uint32_t marks_ = 0;

  int splitMode_ = 1;
  bool detectKeyFrames_ = true;
  bool relativeTimestamps_ = false;
  int defaultStep_ = 0;
  int64_t seekTarget_ = -1;
  bool spanLogged_ = false;
};

}  // namespace vmedia::demux
