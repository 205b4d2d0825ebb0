// RTPStreamMux: the muxer of the data out that sends talk audio (and video
// when given) to a device as interleaved RTP, through an RTPPacker. There is
// no file: Finalize and Reopen do nothing.
//
// Threads and ownership as for every Mux (mux.h); the sink is read by the
// device transport on its own thread.
#pragma once

#include <string>

#include "media/formats/mux.h"
#include "media/formats/rtp_packer.h"

namespace vmedia::player {

class RTPStreamMux : public Mux {
 public:
  explicit RTPStreamMux(StatusListener* listener) : Mux(listener) {}

  void SetSink(SystemBuffer* sink) override { packer_.SetSink(sink); }
  void SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) override {
    Mux::SetInputQueues(video, audio);
    packer_.SetQueues(video, audio);
  }
  bool Finalize(const std::string&) override { return true; }
  int Process() override;
  void ConfigureMedia(const MediaInfo& info) override { packer_.ConfigureMedia(info); }
  bool IsTooShort() override { return packer_.IsTooShort(); }
  int64_t GetDurationMs() override { return packer_.GetDurationMs(); }

 private:
  RTPPacker packer_;
};

}  // namespace vmedia::player
