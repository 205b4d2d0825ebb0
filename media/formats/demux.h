// Demux: the interface every demultiplexer of a data source follows. A data
// source owns one demultiplexer, hands it the byte ring it fills and, per
// channel, the video and audio queues its decode stages drain, and calls
// Process from its step until the result says to wait.
//
// Frames in the queues are of three kinds (ESBufferFrame): media frames (an
// access unit or an audio frame with its time stamps; -1 where unknown),
// description frames (an audio stream's 20-byte AudioInfo, or video
// parameter sets) and control frames without bytes whose flags and extra
// value say what happened (codec change, loss, status, ...).
//
// Threads: every operation runs on the thread that steps the owning player; a
// demultiplexer is never shared. The ring and the queues lock themselves.
// Ownership: the listener and the queues are borrowed (the data source
// outlives its demultiplexer); the ring is shared.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/es_buffer_queue.h"
#include "foundation/system_buffer.h"
#include "media/frame/media_info.h"

namespace vmedia::demux {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

class Demux {
 public:
  // Implemented by the data source.
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // status 2 with code 0: end of stream (channel -1); status -1 with
    // kErrDemux: a fatal error (channel -1); the MPEG-TS demultiplexer also
    // reports channel states 4 to 7 of a channel.
    virtual void OnStatus(int channel, int status, int code) = 0;
    // change 1 added, 2 media changed, 3 removed (info may then be null).
    virtual void OnStreamInfo(int channel, int change, const MediaInfo* info) = 0;
    // The input must continue from this byte offset of the file.
    virtual void OnInputSeek(int64_t offset) = 0;
    // Called by no demultiplexer; kept so the listener's shape stays whole.
    virtual void OnReserved() {}
  };

  // Results of Process.
  enum Result : int {
    kEndOfStream = 0,      // OnStatus (-1, 2, 0) was reported
    kWait = -1,            // input missing, a queue full, or waiting
    kFatal = -2,           // OnStatus (-1, -1, kErrDemux) was reported
    kStreamReported = -3,  // OnStreamInfo was reported; call again
    kSeekInput = -4,       // OnInputSeek was reported
  };

  // Stream description changes passed to OnStreamInfo.
  enum Change : int { kAdded = 1, kChanged = 2, kRemoved = 3 };

  explicit Demux(StatusListener* listener) : listener_(listener) {}
  virtual ~Demux() = default;
  Demux(const Demux&) = delete;
  Demux& operator=(const Demux&) = delete;

  virtual void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) = 0;
  virtual void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) = 0;
  virtual void SetRelativeTimestamps(bool /*on*/) {}
  virtual int Process() = 0;
  virtual void Reset(int64_t position) = 0;
  virtual void SetInputEnd() = 0;
  // Fills what the demultiplexer knows of the channel into out, which the
  // caller has set to initialMediaInfo(); leaves it alone for an unknown
  // channel.
  virtual void GetStreamInfo(int channel, MediaInfo* out) = 0;
  virtual void ResetPacing() {}
  virtual bool IsReady() { return true; }
  virtual void GetPacingDelay(int64_t* milliseconds) {
    if (milliseconds != nullptr) *milliseconds = 0x7fffffff;
  }
  virtual void SetListener(StatusListener* listener) { listener_ = listener; }

 protected:
  void ReportStatus(int channel, int status, int code) {
    if (listener_ != nullptr) listener_->OnStatus(channel, status, code);
  }
  void ReportStreamInfo(int channel, int change, const MediaInfo* info) {
    if (listener_ != nullptr) listener_->OnStreamInfo(channel, change, info);
  }
  // OnStatus (-1, 2, 0); returns kEndOfStream.
  int ReportEnd();
  // OnStatus (-1, -1, kErrDemux); returns kFatal.
  int ReportFatal();
  // GetStreamInfo of the channel into a fresh record and OnStreamInfo
  // (channel, change, record).
  void ReportChannel(int channel, int change);

  StatusListener* listener_;
};

// The record every GetStreamInfo starts from: no codecs, the four engine
// fields at 0, 0, 0, 3, no audio parameters.
MediaInfo initialMediaInfo();

// A control frame (kind 2, no bytes) with the given flags and extra value.
ESBufferFrame controlFrame(uint32_t flags, int64_t extra);
// Queues an audio stream's 20-byte description (kind 1) as a complete frame;
// false (nothing queued) when the queue cannot take it.
bool pushAudioDescription(ESBufferQueue* queue, const AudioInfo& info);

}  // namespace vmedia::demux
