// AVIStreamMux: records one H.264 or H.265 video stream and one audio stream
// into a RIFF AVI file through an AVIWriter; the header area is written on
// the first Process after construction or Reopen, the real header and the
// index by Finalize.
//
// Threads and ownership as for every Mux (mux.h).
#pragma once

#include <string>

#include "media/formats/avi_writer.h"
#include "media/formats/mux.h"

namespace vmedia::player {

class AVIStreamMux : public Mux {
 public:
  explicit AVIStreamMux(StatusListener* listener, int capacity = AVIWriter::kDefaultCapacity)
      : Mux(listener), writer_(capacity) {}

  void SetSink(SystemBuffer* sink) override { writer_.SetSink(sink); }
  void SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) override;
  bool Finalize(const std::string& path) override { return writer_.Finalize(path); }
  int Process() override;
  void ConfigureMedia(const MediaInfo& info) override { writer_.ConfigureMedia(info); }
  bool Reopen() override;
  bool IsTooShort() override { return writer_.IsTooShort(); }
  int64_t GetDurationMs() override { return writer_.GetDurationMs(); }

  AVIWriter& writer() { return writer_; }

 private:
  AVIWriter writer_;
};

}  // namespace vmedia::player
