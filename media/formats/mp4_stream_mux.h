// MP4StreamMux: records H.264, H.265 or MJPEG video and AAC, G.711 or PCM
// audio into an ISO base media file through an MP4Writer. Only video counts
// as content: a recording without video is too short.
//
// Threads and ownership as for every Mux (mux.h).
#pragma once

#include <string>

#include "media/formats/mp4_writer.h"
#include "media/formats/mux.h"

namespace vmedia::player {

class MP4StreamMux : public Mux {
 public:
  explicit MP4StreamMux(StatusListener* listener) : Mux(listener) {}

  void SetSink(SystemBuffer* sink) override { writer_.SetSink(sink); }
  void SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) override;
  bool Finalize(const std::string& path) override { return writer_.Finalize(path); }
  int Process() override;
  void ConfigureMedia(const MediaInfo& info) override { writer_.ConfigureMedia(info); }
  bool Reopen() override;
  bool IsTooShort() override { return writer_.IsTooShort(); }
  int64_t GetDurationMs() override { return writer_.GetDurationMs(); }
  // After a split: the new file's path and running number.
  void SetSegmentInfo(const std::string& uri, int index) { writer_.SetSegmentInfo(uri, index); }

  MP4Writer& writer() { return writer_; }

 private:
  MP4Writer writer_;
};

}  // namespace vmedia::player
