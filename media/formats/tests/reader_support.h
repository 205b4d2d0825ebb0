// Drives a file reader (a Demux that asks for input seeks) over a file's
// bytes the way a data source does: the ring is filled in pieces, a seek
// refills it from the offset asked for, and the queues are drained after
// every call.
#pragma once

#include <chrono>

#include "demux_support.h"
#include "tests/support/split_feed.h"

namespace vmedia::demux::test {

struct ReaderRun {
  RecordingListener listener;
  std::vector<Frame> video, audio;
  std::vector<int> results;            // every Process result, in order
  int last = 1;                        // the result that ended the run; 1 when it stalled
  int videoClock = 0, audioClock = 0;  // the queues' clock rates at the end
  // With the end told: when it was told last (after the last seek), and how
  // long the reader then took to end or fail (0 when it did before); -1
  // when it did neither.
  std::chrono::steady_clock::time_point endTold{};
  double endMs = -1;
};

// The run with the pieces' lengths from nextPiece. With tellEnd the reader
// hears SetInputEnd whenever the ring holds the file's last byte (again
// after every seek), as a data source tells it.
template <class NextPiece>
void runReaderWith(Demux& demux, const std::vector<uint8_t>& file, ReaderRun* run, int ringBytes, NextPiece nextPiece,
                   bool tellEnd, int maxCalls) {
  demux.SetListener(&run->listener);
  auto ring = makeRing(ringBytes);
  auto video = makeQueue();
  auto audio = makeQueue();
  demux.SetInputBuffer(ring);
  demux.SetOutputQueues(1, video.get(), audio.get());
  size_t offset = 0;
  int idle = 0;
  bool told = false;
  for (int i = 0; i < maxCalls; ++i) {
    const size_t before = offset;
    feed(*ring, file, &offset, nextPiece());
    if (tellEnd && offset == file.size()) {
      demux.SetInputEnd();
      if (!told) run->endTold = std::chrono::steady_clock::now();
      told = true;
    }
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
      told = false;
      continue;
    }
    if (rc == Demux::kEndOfStream || rc == Demux::kFatal) {
      run->last = rc;
      run->endMs =
          told ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - run->endTold).count() : 0;
      return;
    }
    // Nothing more to give, nothing taken and nothing delivered: the reader
    // waits for bytes that will not come.
    idle = (offset == before && offset == file.size() && !delivered) ? idle + 1 : 0;
    if (idle > 4) return;
  }
}

// piece: bytes written into the ring before each call.
inline void runReader(Demux& demux, const std::vector<uint8_t>& file, ReaderRun* run, int ringBytes = 1 << 16,
                      size_t piece = 6000, int maxCalls = 200000) {
  runReaderWith(
      demux, file, run, ringBytes, [piece] { return piece; }, false, maxCalls);
}

// The pieces of a split, the end told.
inline void runReaderSplit(Demux& demux, const std::vector<uint8_t>& file, ReaderRun* run, zeltest::Split split,
                           uint32_t seed = 1, int ringBytes = 1 << 16) {
  zeltest::Pieces pieces(split, seed, 9000);
  const int calls = static_cast<int>(std::min<size_t>(file.size() * 4 + 10000, INT32_MAX));
  runReaderWith(
      demux, file, run, ringBytes, [&pieces] { return pieces.Next(); }, true, calls);
}

}  // namespace vmedia::demux::test
