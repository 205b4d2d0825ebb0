// Test helpers of the demultiplexer suites: a listener that records what it
// is told, queues over a pool of their own, draining them into plain values,
// and feeding a ring.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/formats/demux.h"

namespace vmedia::demux::test {

struct Status {
  int channel, status, code;
  bool operator==(const Status&) const = default;
};

struct StreamInfo {
  int channel, change;
  bool hasInfo;
  MediaInfo info;
};

class RecordingListener : public Demux::StatusListener {
 public:
  void OnStatus(int channel, int status, int code) override { statuses.push_back({channel, status, code}); }
  void OnStreamInfo(int channel, int change, const MediaInfo* info) override {
    streams.push_back({channel, change, info != nullptr, info != nullptr ? *info : MediaInfo{}});
  }
  void OnInputSeek(int64_t offset) override { seeks.push_back(offset); }

  int Ends() const { return static_cast<int>(std::count(statuses.begin(), statuses.end(), Status{-1, 2, 0})); }

  std::vector<Status> statuses;
  std::vector<StreamInfo> streams;
  std::vector<int64_t> seeks;
};

// One frame as a consumer sees it.
struct Frame {
  uint32_t kind;
  uint32_t flags;
  int64_t pts;
  int64_t dts;
  int64_t extra;
  std::vector<uint8_t> bytes;

  bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};

inline std::unique_ptr<ESBufferQueue> makeQueue(int capacity = 1000, uint32_t poolBytes = 1 << 22) {
  return std::make_unique<ESBufferQueue>(capacity, std::make_shared<vutil::RefCountMemPool>(poolBytes, true, 0), true);
}

// Pops every complete frame, or the first `most` of them.
inline std::vector<Frame> drain(ESBufferQueue& q, size_t most = SIZE_MAX) {
  std::vector<Frame> out;
  while (q.Size() > 0 && out.size() < most) {
    ESBufferFrame* f = q.Front();
    Frame o{f->Kind(), f->flags, f->pts, f->dts, f->extra, {}};
    if (const uint8_t* d = q.FrontData()) o.bytes.assign(d, d + q.FrontLength());
    out.push_back(std::move(o));
    q.PopFront();
  }
  return out;
}

inline void append(std::vector<Frame>* to, std::vector<Frame> more) {
  for (Frame& f : more) to->push_back(std::move(f));
}

inline std::shared_ptr<SystemBuffer> makeRing(int bytes = 1 << 20) {
  auto ring = std::make_shared<SystemBuffer>();
  EXPECT_TRUE(ring->Allocate(bytes));
  return ring;
}

// Writes as much of data[*offset...] as fits (at most limit bytes); advances *offset.
inline void feed(SystemBuffer& ring, const std::vector<uint8_t>& data, size_t* offset, size_t limit = SIZE_MAX) {
  const size_t room = static_cast<size_t>(std::max(ring.FreeSpace(), 0));
  const size_t n = std::min({room, data.size() - *offset, limit});
  if (n > 0) {
    ASSERT_FALSE(ring.Write(data.data() + *offset, static_cast<int>(n)).has_value());
  }
  *offset += n;
}

}  // namespace vmedia::demux::test
