// TSStreamDemux: the Demux of MPEG transport streams from devices and files,
// over one TSDemuxer. Programs are channels (the program number is the
// channel). It handles the device's private messages (seek confirmations,
// channel states, resets, the head packet of recorded files) and, with seek
// wait on, discards the old stream after a Reset until the device confirms
// the seek, for at most 6 seconds of the library clock.
//
// Threads and ownership as for every Demux (demux.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/formats/demux.h"
#include "media/formats/ts_demuxer.h"

namespace vmedia::demux {

class TSStreamDemux : public Demux {
 public:
  static constexpr int64_t kSeekWaitMs = 6000;

  TSStreamDemux(StatusListener* listener, bool seekWait = false);

  void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) override;
  // For the program numbered channel (the first one for -1 or an unknown
  // number).
  void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) override;
  void SetRelativeTimestamps(bool on) override;
  int Process() override;
  // A position other than -1 is the presentation time stamp from which
  // frames count as valid again.
  void Reset(int64_t position) override;
  void SetInputEnd() override;
  void GetStreamInfo(int channel, MediaInfo* out) override;

  int SeekCount() const { return seekCount_; }

 private:
  void HandlePrivateMessage();
  void HandleChannelStatus(int channelId, int status);
  void ReportChanges();

  TSDemuxer core_;
  const bool seekWait_;
  int seekCount_ = 0;
  int64_t resetMs_ = -1;
};

}  // namespace vmedia::demux
