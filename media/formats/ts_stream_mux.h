// TSStreamMux: records into an MPEG-2 transport stream through a TSWriter.
// The owner writes a 188-byte placeholder packet into the sink before the
// first Process; Finalize fills it with the head packet (the recording's
// duration, the first key frame's PTS and the smart-coding flag). A split
// file continues the stream state, so every file's head packet describes the
// whole recording so far.
//
// Threads and ownership as for every Mux (mux.h).
#pragma once

#include <string>

#include "media/formats/mux.h"
#include "media/formats/ts_writer.h"

namespace vmedia::player {

class TSStreamMux : public Mux {
 public:
  static constexpr int kHeadPacketBytes = 25;

  explicit TSStreamMux(StatusListener* listener) : Mux(listener) {}

  void SetSink(SystemBuffer* sink) override { writer_.SetSink(sink); }
  void SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) override;
  // Also, when the file holds less than was muxed into it (a full disk),
  // cuts it behind the last whole PES, so that it ends on a complete frame.
  bool Finalize(const std::string& path) override;
  int Process() override;
  void ConfigureMedia(const MediaInfo& info) override;
  bool IsTooShort() override { return writer_.IsTooShort(); }
  int64_t GetDurationMs() override { return writer_.GetDurationMs(); }

  // The 25 bytes Finalize writes at the start of the file.
  void HeadPacket(uint8_t out[kHeadPacketBytes]);

 private:
  TSWriter writer_;
  int64_t packetsBeforeFile_ = 0;
};

}  // namespace vmedia::player
