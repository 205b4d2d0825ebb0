// RTPStreamDemux: the Demux of device sessions that send interleaved RTP
// (content type 8), over one RTPDemuxer. The stream numbers its channels from
// 0; towards the listener and the data source they count from 1.
//
// Threads and ownership as for every Demux (demux.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/formats/demux.h"
#include "media/formats/rtp_demuxer.h"

namespace vmedia::demux {

class RTPStreamDemux : public Demux {
 public:
  explicit RTPStreamDemux(StatusListener* listener);

  void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) override;
  void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) override;
  int Process() override;
  void Reset(int64_t position) override;
  void SetInputEnd() override;
  void GetStreamInfo(int channel, MediaInfo* out) override;

 private:
  RTPDemuxer core_;
};

}  // namespace vmedia::demux
