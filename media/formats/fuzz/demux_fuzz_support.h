// What the demultiplexer fuzz targets share: a listener that gives every
// added channel its queues, and a run that feeds the input in pieces and
// drains the queues as a consumer would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "media/formats/demux.h"

namespace vmedia::demux::fuzz {

class QueueListener : public Demux::StatusListener {
 public:
  void OnStatus(int, int, int) override {}
  void OnStreamInfo(int channel, int change, const MediaInfo*) override {
    if (change != Demux::kAdded || demux == nullptr || queues.size() > 70) return;
    auto& q = queues[channel];
    if (!q.first) {
      q.first = Make();
      q.second = Make();
    }
    demux->SetOutputQueues(channel, q.first.get(), q.second.get());
  }
  void OnInputSeek(int64_t) override {}

  static std::unique_ptr<ESBufferQueue> Make() {
    return std::make_unique<ESBufferQueue>(200, std::make_shared<vutil::RefCountMemPool>(1 << 18, false, 0), false);
  }
  void Drain() {
    for (auto& [channel, q] : queues) {
      for (ESBufferQueue* queue : {q.first.get(), q.second.get()}) {
        while (queue->Size() > 0) {
          // Touch every byte, so a frame pointing outside its block shows.
          volatile uint8_t sum = 0;
          const uint8_t* d = queue->FrontData();
          for (int i = 0, n = queue->FrontLength(); d != nullptr && i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
          queue->PopFront();
        }
      }
    }
  }

  Demux* demux = nullptr;
  std::map<int, std::pair<std::unique_ptr<ESBufferQueue>, std::unique_ptr<ESBufferQueue>>> queues;
};

// Feeds data in pieces of `chunk` bytes through a ring of 64 KiB, calling
// Process until the demultiplexer reports the end or stops moving.
inline void run(Demux& demux, QueueListener& listener, const uint8_t* data, size_t size, size_t chunk) {
  auto ring = std::make_shared<SystemBuffer>();
  ring->Allocate(1 << 16);
  demux.SetInputBuffer(ring);
  size_t offset = 0;
  for (int guard = 0; guard < 20000; ++guard) {
    const size_t room = static_cast<size_t>(std::max(ring->FreeSpace(), 0));
    const size_t n = std::min({room, size - offset, chunk});
    if (n > 0) ring->Write(data + offset, static_cast<int>(n));
    offset += n;
    if (offset == size) demux.SetInputEnd();
    const int result = demux.Process();
    listener.Drain();
    if (result == Demux::kEndOfStream || result == Demux::kFatal) break;
  }
}

}  // namespace vmedia::demux::fuzz
