// Test helpers of the muxer suites: queues filled by our TS demultiplexer
// (or by hand), a listener that records what a muxer reports, running a muxer
// into files as the recording data out does (placeholder packet, splits,
// Stop and Finalize), and what ffmpeg reads back from a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "media/formats/mp4_stream_mux.h"
#include "media/formats/mux.h"
#include "media/formats/ts_stream_demux.h"
#include "rtp_support.h"

namespace vmedia::player::test {

inline std::unique_ptr<ESBufferQueue> newQueue(int capacity = 100000, uint32_t poolBytes = 1 << 25) {
  return std::make_unique<ESBufferQueue>(capacity, std::make_shared<vutil::RefCountMemPool>(poolBytes, true, 0), true);
}

// Queues a complete frame; bytes may be empty.
inline void pushFrame(ESBufferQueue* q, uint32_t flags, int64_t pts, int64_t dts, const uint8_t* data, int length,
                      int64_t extra = -1) {
  ESBufferFrame f;
  f.flags = flags;
  f.pts = pts;
  f.dts = dts;
  f.extra = extra;
  if (length > 0) {
    ASSERT_TRUE(q->Append(data, length, true));
    q->SetTailInfo(f);
    q->CompleteFrame();
  } else {
    ASSERT_TRUE(q->PushFrame(f));
  }
}
inline void pushFrame(ESBufferQueue* q, uint32_t flags, int64_t pts, int64_t dts, const std::vector<uint8_t>& bytes) {
  pushFrame(q, flags, pts, dts, bytes.data(), static_cast<int>(bytes.size()));
}
constexpr uint32_t kParamFrame = 1u << ESBufferFrame::kKindShift;
constexpr uint32_t kControlFrame = 2u << ESBufferFrame::kKindShift;

struct Source {
  std::unique_ptr<ESBufferQueue> video = newQueue();
  std::unique_ptr<ESBufferQueue> audio = newQueue();
  MediaInfo info;
};

// Moves every frame of from into to (both on one pool), keeping the bytes
// where they are.
inline void moveFrames(ESBufferQueue* from, ESBufferQueue* to) {
  while (from->Size() > 0) {
    ASSERT_TRUE(to->PushFrame(*from->Front()));
    from->PopFront();
  }
  to->SetCodecId(from->CodecId());
  to->SetClockRate(from->ClockRate());
}

// Runs a demultiplexer over a whole byte stream; every frame of the first
// channel it announces lands in video and audio. The demultiplexer holds
// back at its queue limit, so its own queues (on the same pools) are emptied
// into those as it goes. Returns the channel's description.
inline MediaInfo runDemux(demux::Demux* demuxer, const std::vector<uint8_t>& bytes, ESBufferQueue* video,
                          ESBufferQueue* audio) {
  struct Listener : demux::Demux::StatusListener {
    void OnStatus(int, int status, int) override { ended = ended || status == 2; }
    void OnStreamInfo(int channel, int change, const MediaInfo*) override {
      if (change == demux::Demux::kAdded) owner->SetOutputQueues(channel, video.get(), audio.get());
    }
    void OnInputSeek(int64_t) override {}
    demux::Demux* owner = nullptr;
    std::unique_ptr<ESBufferQueue> video, audio;
    bool ended = false;
  } listener;
  listener.owner = demuxer;
  listener.video = std::make_unique<ESBufferQueue>(100000, video->GetPool(), true);
  listener.audio = std::make_unique<ESBufferQueue>(100000, audio->GetPool(), true);
  demuxer->SetListener(&listener);
  auto ring = std::make_shared<SystemBuffer>();
  EXPECT_TRUE(ring->Allocate(1 << 22));
  demuxer->SetInputBuffer(ring);
  size_t offset = 0;
  for (int guard = 0; guard < 1000000 && !listener.ended; ++guard) {
    const size_t n = std::min(static_cast<size_t>(std::max(ring->FreeSpace(), 0)), bytes.size() - offset);
    if (n > 0) ring->Write(bytes.data() + offset, static_cast<int>(n));
    offset += n;
    if (offset == bytes.size()) demuxer->SetInputEnd();
    const int result = demuxer->Process();
    moveFrames(listener.video.get(), video);
    moveFrames(listener.audio.get(), audio);
    if (result == demux::Demux::kEndOfStream) break;
  }
  EXPECT_TRUE(listener.ended);
  MediaInfo info = demux::initialMediaInfo();
  demuxer->GetStreamInfo(-1, &info);
  demuxer->SetListener(nullptr);
  return info;
}

// Every frame of a transport stream file, demultiplexed by our TS
// demultiplexer into the source's queues.
inline void demuxTs(const std::filesystem::path& file, Source* source) {
  const std::vector<uint8_t> bytes = zelmedia::readBytes(file);
  ASSERT_FALSE(bytes.empty()) << file;
  demux::TSStreamDemux demuxer(nullptr);
  source->info = runDemux(&demuxer, bytes, source->video.get(), source->audio.get());
}

class RecordingMuxListener : public Mux::StatusListener {
 public:
  void OnProgress(int64_t elapsedMs, int64_t firstMs) override { progress.push_back({elapsedMs, firstMs}); }
  void OnSplitRequired() override { ++splits; }
  void OnFinished(int code) override { finished.push_back(code); }

  std::vector<std::pair<int64_t, int64_t>> progress;
  int splits = 0;
  std::vector<int> finished;
};

// Moves everything in the sink to the stream.
inline void drainSink(SystemBuffer* sink, std::ostream* out) {
  while (sink->Size() > 0) {
    const int n = sink->ContiguousSize(0);
    if (out != nullptr) out->write(reinterpret_cast<const char*>(sink->ReadPointer(0)), n);
    sink->Consume(n);
  }
}

struct RunResult {
  std::vector<std::filesystem::path> files;
  std::vector<int> stopCodes;
  bool finalized = true;
  int lastResult = 0;
};

// Runs a muxer over queues that hold the whole input, as the recording data
// out does: the TS placeholder packet, splits into "<stem>-N<ext>" files,
// Stop and Finalize. The sink is drained after every Process.
inline RunResult runToFiles(Mux* mux, const std::filesystem::path& first, bool ts, int sinkBytes = 1 << 20) {
  RunResult r;
  SystemBuffer sink;
  EXPECT_TRUE(sink.Allocate(sinkBytes));
  mux->SetSink(&sink);
  auto open = [&](const std::filesystem::path& path) {
    r.files.push_back(path);
    auto out = std::make_unique<std::ofstream>(path, std::ios::binary);
    if (ts) {
      uint8_t placeholder[188] = {0x47, 0x1F, 0xFF};
      out->write(reinterpret_cast<const char*>(placeholder), sizeof(placeholder));
    }
    return out;
  };
  std::unique_ptr<std::ofstream> out = open(first);
  mux->inputEnded = true;
  for (int guard = 0; guard < 10000000; ++guard) {
    const int result = mux->Process();
    drainSink(&sink, out.get());
    r.lastResult = result;
    if (result == Mux::kSplit) {
      r.stopCodes.push_back(mux->Stop(false));
      out.reset();
      if (r.stopCodes.back() == 0) r.finalized = mux->Finalize(r.files.back().string()) && r.finalized;
      const std::filesystem::path next =
          first.parent_path() /
          (first.stem().string() + "-" + std::to_string(r.files.size()) + first.extension().string());
      out = open(next);
      EXPECT_TRUE(mux->Reopen());
      if (auto* mp4 = dynamic_cast<MP4StreamMux*>(mux))
        mp4->SetSegmentInfo(next.string(), static_cast<int>(r.files.size() - 1));
      continue;
    }
    if (result == Mux::kFinished || result == Mux::kFailed) break;
  }
  drainSink(&sink, out.get());
  out.reset();
  r.stopCodes.push_back(mux->Stop(true));
  if (r.stopCodes.back() == 0) r.finalized = mux->Finalize(r.files.back().string()) && r.finalized;
  return r;
}

// What ffmpeg prints on its error level while reading the whole file (both
// probing and decoding); empty for a clean file.
inline std::string ffmpegComplaints(const std::filesystem::path& file) {
  return zelmedia::runCommand("ffprobe -v error " + zelmedia::quote(file) + " 2>&1; ffmpeg -nostdin -v error -i " +
                              zelmedia::quote(file) + " -f null - 2>&1");
}

// The hash column of ffmpeg's framemd5 of one stream ("v" or "a"), decoded
// or copied.
inline std::vector<std::string> frameHashes(const std::filesystem::path& file, const std::string& stream, bool copy,
                                            const std::string& extra = "") {
  const std::string out =
      zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) + " -map 0:" + stream +
                           (copy ? " -c copy " : " ") + extra + " -f framemd5 - 2>/dev/null");
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash[, side data]
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
    }
    hashes.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return hashes;
}

// The video stream copied out as Annex B (MP4 samples converted).
inline std::vector<uint8_t> annexB(const std::filesystem::path& file, bool h265) {
  const std::string codec = h265 ? "hevc" : "h264";
  const std::string bsf = file.extension() == ".mp4" ? " -bsf:v " + codec + "_mp4toannexb" : "";
  const std::string out = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) +
                                               " -map 0:v -c copy" + bsf + " -f " + codec + " - 2>/dev/null");
  return std::vector<uint8_t>(out.begin(), out.end());
}

// NAL units without start codes or trailing zero bytes.
using demux::test::nalUnits;
inline std::vector<std::vector<uint8_t>> nals(const std::vector<uint8_t>& data) { return nalUnits(data); }

// The slices (VCL NAL units) of a video stream, in order.
inline std::vector<std::vector<uint8_t>> slices(const std::vector<uint8_t>& annexB, bool h265) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& n : nals(annexB)) {
    if (n.empty()) continue;
    const int type = h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
    if (h265 ? type < 32 : (type >= 1 && type <= 5)) out.push_back(std::move(n));
  }
  return out;
}

}  // namespace vmedia::player::test
