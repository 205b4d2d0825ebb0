// What the file-reader fuzz targets share: a run that refills the ring from
// every offset the reader asks for, as a data source over a file does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "demux_fuzz_support.h"

namespace vmedia::demux::fuzz {

class SeekListener : public QueueListener {
 public:
  void OnStreamInfo(int, int, const MediaInfo*) override {}
  void OnInputSeek(int64_t offset) override { seek = offset; }
  int64_t seek = -1;
};

// The end of the input is told once the ring holds the last byte (again
// after a seek). mustEnd: a reader told so that still waits is a fault.
inline void runReader(Demux& demux, const uint8_t* data, size_t size, size_t chunk, bool mustEnd = false) {
  SeekListener listener;
  demux.SetListener(&listener);
  auto video = QueueListener::Make();
  auto audio = QueueListener::Make();
  demux.SetOutputQueues(1, video.get(), audio.get());
  listener.queues[1] = {std::move(video), std::move(audio)};
  auto ring = std::make_shared<SystemBuffer>();
  ring->Allocate(1 << 16);
  demux.SetInputBuffer(ring);
  size_t offset = 0;
  int64_t consumed = -1;
  int stalled = 0;
  for (int guard = 0; guard < 20000; ++guard) {
    const size_t room = static_cast<size_t>(std::max(ring->FreeSpace(), 0));
    const size_t n = std::min({room, size - offset, chunk});
    if (n > 0) ring->Write(data + offset, static_cast<int>(n));
    offset += n;
    if (offset == size) demux.SetInputEnd();
    const int result = demux.Process();
    listener.Drain();
    if (result == Demux::kSeekInput) {
      ring->Reset();
      offset = static_cast<size_t>(std::clamp<int64_t>(listener.seek, 0, static_cast<int64_t>(size)));
      demux.Reset(listener.seek);
    }
    if (result == Demux::kEndOfStream || result == Demux::kFatal) break;
    // All given and nothing taken: the reader waits for bytes past the end.
    stalled = offset == size && result == Demux::kWait && ring->Consumed() == consumed ? stalled + 1 : 0;
    if (stalled > 8) {
      if (mustEnd) __builtin_trap();
      break;
    }
    consumed = ring->Consumed();
  }
}

}  // namespace vmedia::demux::fuzz
