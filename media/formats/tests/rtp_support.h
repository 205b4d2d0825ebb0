// Test helpers of the RTP suites: interleaved frames, RTP packets, a run of
// the demultiplexer over a whole byte stream, and NAL units of frames.
#pragma once

#include <map>
#include <vector>

#include "demux_support.h"
#include "media/formats/rtp_stream_demux.h"
#include "tests/support/split_feed.h"

namespace vmedia::demux::test {

inline std::vector<uint8_t> interleaved(uint8_t marker, uint8_t channel, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f = {marker, channel, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

inline std::vector<uint8_t> rtpPacket(int pt, int seq, uint32_t ts, bool marker, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p = {0x80,
                            static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
                            static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(ts >> 24),
                            static_cast<uint8_t>(ts >> 16),
                            static_cast<uint8_t>(ts >> 8),
                            static_cast<uint8_t>(ts),
                            0,
                            0,
                            0x12,
                            0x34};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// The '@' kind-0 entry of an AAC channel: 48 kHz (index 3), 16 bits,
// stereo, AU headers of 13 + 3 bits, AAC LC.
inline std::vector<uint8_t> aacChannel(int id, int interleave, int sizeLength = 13) {
  return {static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id),
          1,
          static_cast<uint8_t>(interleave),
          200,
          3,
          16,
          2,
          static_cast<uint8_t>(sizeLength),
          3,
          3,
          1};
}

inline std::vector<uint8_t> videoChannel(int id, int interleave, int codec) {
  return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 2, static_cast<uint8_t>(interleave),
          static_cast<uint8_t>(codec)};
}

// Gives every channel reported as added a pair of queues of its own.
class RtpListener : public RecordingListener {
 public:
  void OnStreamInfo(int channel, int change, const MediaInfo* info) override {
    RecordingListener::OnStreamInfo(channel, change, info);
    if (change == Demux::kAdded && demux != nullptr) {
      auto& q = queues[channel];
      if (!q.first) {
        q.first = makeQueue(100000, 1 << 24);
        q.second = makeQueue(100000, 1 << 24);
      }
      demux->SetOutputQueues(channel, q.first.get(), q.second.get());
    }
  }
  Demux* demux = nullptr;
  std::map<int, std::pair<std::unique_ptr<ESBufferQueue>, std::unique_ptr<ESBufferQueue>>> queues;
};

struct RtpRun {
  RtpListener listener;
  RTPStreamDemux demux{&listener};
  std::shared_ptr<SystemBuffer> ring = makeRing(1 << 22);
  std::map<int, std::vector<Frame>> video, audio;

  RtpRun() {
    listener.demux = &demux;
    demux.SetInputBuffer(ring);
  }
  // Feeds bytes in the pieces of a split and processes until the
  // demultiplexer waits; with end, to the end of the stream.
  int Feed(const std::vector<uint8_t>& bytes, bool end = false, zeltest::Split split = zeltest::Split::kWhole) {
    size_t offset = 0;
    int result = Demux::kWait;
    zeltest::Pieces pieces(split, 11, 1500);
    for (int guard = 0; guard < 1000000; ++guard) {
      feed(*ring, bytes, &offset, pieces.Next());
      if (end && offset == bytes.size()) demux.SetInputEnd();
      result = demux.Process();
      for (auto& [channel, q] : listener.queues) {
        append(&video[channel], drain(*q.first));
        append(&audio[channel], drain(*q.second));
      }
      if (result == Demux::kEndOfStream) break;
      if (result == Demux::kWait && offset == bytes.size() && !end) break;
    }
    return result;
  }
};

// NAL units (without start codes) of the media and parameter frames.
inline std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& data) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
    while (k + 1 < starts.size() && end > starts[k] && data[end - 1] == 0) --end;
    units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

}  // namespace vmedia::demux::test
