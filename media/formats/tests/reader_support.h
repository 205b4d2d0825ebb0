// Drives a file reader (a Demux that asks for input seeks) over a file's
// bytes the way a data source does: the ring is filled in pieces, a seek
// refills it from the offset asked for, and the queues are drained after
// every call.
#pragma once

#include "demux_support.h"

namespace vmedia::demux::test {

struct ReaderRun {
  RecordingListener listener;
  std::vector<Frame> video, audio;
  std::vector<int> results;  // every Process result, in order
  int last = 1;              // the result that ended the run; 1 when it stalled
  int videoClock = 0, audioClock = 0;  // the queues' clock rates at the end
};

// piece: bytes written into the ring before each call.
inline void runReader(Demux& demux, const std::vector<uint8_t>& file, ReaderRun* run, int ringBytes = 1 << 16,
                      size_t piece = 6000, int maxCalls = 200000) {
  demux.SetListener(&run->listener);
  auto ring = makeRing(ringBytes);
  auto video = makeQueue();
  auto audio = makeQueue();
  demux.SetInputBuffer(ring);
  demux.SetOutputQueues(1, video.get(), audio.get());
  size_t offset = 0;
  int idle = 0;
  for (int i = 0; i < maxCalls; ++i) {
    const size_t before = offset;
    feed(*ring, file, &offset, piece);
    const int rc = demux.Process();
    run->results.push_back(rc);
    const size_t frames = run->video.size() + run->audio.size();
    append(&run->video, drain(*video));
    append(&run->audio, drain(*audio));
    const bool delivered = run->video.size() + run->audio.size() != frames;
    run->videoClock = video->ClockRate();
    run->audioClock = audio->ClockRate();
    if (rc == Demux::kSeekInput) {
      ring->Reset();
      offset = static_cast<size_t>(std::min<int64_t>(run->listener.seeks.back(), static_cast<int64_t>(file.size())));
      demux.Reset(run->listener.seeks.back());
      continue;
    }
    if (rc == Demux::kEndOfStream || rc == Demux::kFatal) {
      run->last = rc;
      return;
    }
    // Nothing more to give, nothing taken and nothing delivered: the reader
    // waits for bytes that will not come.
    idle = (offset == before && offset == file.size() && !delivered) ? idle + 1 : 0;
    if (idle > 4) return;
  }
}

}  // namespace vmedia::demux::test
