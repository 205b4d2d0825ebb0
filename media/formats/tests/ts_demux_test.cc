// The MPEG-TS demultiplexer against ffprobe's packet lists of ffmpeg-made
// transport streams, the fault fixtures' recovery, the device's private
// messages and the seek wait.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "demux_support.h"
#include "fixtures.h"
#include "foundation/clock.h"
#include "foundation/md5.h"
#include "media/formats/codec_id.h"
#include "media/formats/ts_stream_demux.h"
#include "tests/support/split_feed.h"
#include "tests/support/test_support.h"

namespace vmedia::demux {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

struct Packet {
  int64_t pts = -1, dts = -1;
  bool key = false;
  int size = 0;
  int64_t pos = -1;
  std::string md5;
  std::vector<uint8_t> bytes;  // video only
};

// The packets' bytes without the zero bytes at their ends: FFmpeg's H.265
// parser leaves a four-byte start code's first zero with the unit before,
// while the PES carries it with the unit it starts.
std::vector<uint8_t> trimZeros(const std::vector<uint8_t>& bytes) {
  size_t begin = 0, end = bytes.size();
  while (begin < end && bytes[begin] == 0) ++begin;
  while (end > begin && bytes[end - 1] == 0) --end;
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// ffprobe's packets of one file, per stream index.
std::map<int, std::vector<Packet>> probeTs(const std::filesystem::path& file) {
  std::map<int, std::vector<Packet>> out;
  std::istringstream lines(zelmedia::runCommand(
      "ffprobe -v quiet -show_data_hash MD5 -show_entries packet=stream_index,pts,dts,flags,size,pos,data_hash "
      "-of default=nw=1 " +
      zelmedia::quote(file)));
  std::string line;
  Packet* p = nullptr;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    auto number = [&] { return value == "N/A" ? int64_t{-1} : std::stoll(value); };
    if (key == "stream_index") {
      std::vector<Packet>& list = out[std::stoi(value)];
      list.emplace_back();
      p = &list.back();
    } else if (p == nullptr) {
      continue;
    } else if (key == "pts") {
      p->pts = number();
    } else if (key == "dts") {
      p->dts = number();
    } else if (key == "size") {
      p->size = static_cast<int>(number());
    } else if (key == "pos") {
      p->pos = number();
    } else if (key == "flags") {
      p->key = value.find('K') != std::string::npos;
    } else if (key == "data_hash") {
      p->md5 = value.substr(value.find(':') + 1);
    }
  }
  // The video packets' bytes, cut from the stream FFmpeg copies out.
  const std::string es =
      zelmedia::runCommand("ffmpeg -v quiet -i " + zelmedia::quote(file) + " -map 0:v:0 -c copy -f data -");
  size_t at = 0;
  for (Packet& v : out[0]) {
    if (at + static_cast<size_t>(v.size) > es.size()) break;
    v.bytes.assign(es.begin() + static_cast<std::ptrdiff_t>(at), es.begin() + static_cast<std::ptrdiff_t>(at + v.size));
    at += static_cast<size_t>(v.size);
  }
  return out;
}

std::string md5Of(const std::vector<uint8_t>& bytes) {
  std::string hex;
  vutil::md5HexString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), hex);
  return hex;
}

// A listener that gives each new channel its queues, as the engine does.
class ChannelListener : public RecordingListener {
 public:
  void OnStreamInfo(int channel, int change, const MediaInfo* info) override {
    RecordingListener::OnStreamInfo(channel, change, info);
    if (change == Demux::kAdded && demux != nullptr) demux->SetOutputQueues(channel, video.get(), audio.get());
  }
  Demux* demux = nullptr;
  std::unique_ptr<ESBufferQueue> video = makeQueue(100000, 1 << 24);
  std::unique_ptr<ESBufferQueue> audio = makeQueue(100000, 1 << 24);
};

struct Demuxed {
  std::vector<Packet> video, audio;
  std::vector<int64_t> codecChanges;  // video queue
  std::vector<size_t> lossAt;         // video units before each loss frame
  std::vector<Frame> videoControls;
};

// Runs a whole byte stream through a TSStreamDemux in the pieces of a
// split, as a session delivers it, and turns the queues into packet lists.
Demuxed demuxAll(const std::vector<uint8_t>& data, ChannelListener* listener, TSStreamDemux* demux,
                 zeltest::Split split = zeltest::Split::kPieces, size_t drainAtMost = SIZE_MAX) {
  auto ring = makeRing(1 << 20);
  demux->SetInputBuffer(ring);
  std::vector<Frame> video, audio;
  size_t offset = 0;
  zeltest::Pieces pieces(split, 3, 50000);
  for (size_t guard = 0; guard < data.size() + 100000; ++guard) {
    feed(*ring, data, &offset, pieces.Next());
    if (offset == data.size()) demux->SetInputEnd();
    const int result = demux->Process();
    append(&video, drain(*listener->video, drainAtMost));
    append(&audio, drain(*listener->audio, drainAtMost));
    if (result == Demux::kEndOfStream) {
      // What the consumer had not taken yet.
      append(&video, drain(*listener->video));
      append(&audio, drain(*listener->audio));
      break;
    }
  }
  EXPECT_EQ(listener->Ends(), 1);
  Demuxed out;
  std::vector<uint8_t> pending;
  for (const Frame& f : video) {
    if (f.kind == ESBufferFrame::kKindControl) {
      if (f.Has(ESBufferFrame::kCodecChange)) out.codecChanges.push_back(f.extra);
      if (f.Has(ESBufferFrame::kDropped)) out.lossAt.push_back(out.video.size());
      out.videoControls.push_back(f);
      continue;
    }
    pending.insert(pending.end(), f.bytes.begin(), f.bytes.end());
    if (f.kind != ESBufferFrame::kKindMedia) continue;
    out.video.push_back(
        {f.pts, f.dts, f.Has(ESBufferFrame::kKeyFrame), static_cast<int>(pending.size()), -1, md5Of(pending), pending});
    pending.clear();
  }
  for (const Frame& f : audio) {
    if (f.kind != ESBufferFrame::kKindMedia) continue;
    out.audio.push_back({f.pts, f.dts, false, static_cast<int>(f.bytes.size()), -1, md5Of(f.bytes), {}});
  }
  return out;
}

void expectSame(const std::vector<Packet>& got, const std::vector<Packet>& want, int64_t shift, bool keys,
                const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " packet " + std::to_string(i));
    EXPECT_EQ(got[i].pts, want[i].pts + shift);
    EXPECT_EQ(got[i].dts, want[i].dts + shift);
    if (keys) {
      EXPECT_EQ(got[i].key, want[i].key);
    }
    if (keys) {
      EXPECT_EQ(md5Of(want[i].bytes), want[i].md5);
      EXPECT_EQ(trimZeros(got[i].bytes), trimZeros(want[i].bytes));
    } else {
      EXPECT_EQ(got[i].size, want[i].size);
      EXPECT_EQ(got[i].md5, want[i].md5);
    }
  }
}

TEST(TSStreamDemux, FixturesDemuxToFfprobesPacketsAndRecoverFromTheirFaults) {
  struct Case {
    const char* file;
    std::vector<const char*> oracles;  // their packet lists one after the other
    int64_t shift;                     // our time stamps less ffprobe's
    std::vector<int64_t> codecChanges;
    std::vector<int> changes;  // OnStreamInfo changes in order
    bool ccGap;
  };
  const int64_t wrap = int64_t{1} << 33;
  const Case cases[] = {
      {"av.ts", {"av.ts"}, 0, {kCodecH264}, {1}, false},
      // A video packet in the middle of a PES is missing.
      {"av_cc_gap.ts", {"av.ts"}, 0, {kCodecH264}, {1}, true},
      // The same program turns from H.264 into H.265.
      {"av_pmt_change.ts", {"seg_h264.ts", "seg_h265.ts"}, 0, {kCodecH264, kCodecH265}, {1, 2}, false},
      // "47 00" before the first packet: the first 0x47 is not followed by
      // another one a packet later.
      {"av_garbage.ts", {"av.ts"}, 0, {kCodecH264}, {1}, false},
      {"av_pointer.ts", {"av.ts"}, 0, {kCodecH264}, {1}, false},
      // ffprobe puts the stamps before the wrap below 0; ours go on upwards.
      {"av_pts_wrap.ts", {"av_pts_wrap.ts"}, wrap, {kCodecH264}, {1}, false},
  };
  const std::filesystem::path dir = zelmedia::fixtureDir();
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<Packet> wantVideo, wantAudio;
    for (const char* oracle : c.oracles) {
      auto packets = probeTs(dir / oracle);
      wantVideo.insert(wantVideo.end(), packets[0].begin(), packets[0].end());
      wantAudio.insert(wantAudio.end(), packets[1].begin(), packets[1].end());
    }
    ASSERT_GT(wantVideo.size(), 20u);
    ASSERT_GT(wantAudio.size(), 20u);
    std::vector<size_t> wantLoss;
    if (c.ccGap) {
      // The frame whose PES held the removed packet goes, a loss frame in
      // its place.
      const int64_t removed = std::stoll(zelmedia::runCommand("cat " + zelmedia::quote(dir / "av_cc_gap.offset")));
      size_t hit = 0;
      for (size_t i = 0; i < wantVideo.size(); ++i) {
        if (wantVideo[i].pos <= removed) hit = i;
      }
      wantVideo.erase(wantVideo.begin() + static_cast<std::ptrdiff_t>(hit));
      wantLoss.push_back(hit);
    }
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(zeltest::splitName(split));
      ChannelListener listener;
      TSStreamDemux demux(&listener);
      listener.demux = &demux;
      const Demuxed got = demuxAll(zelmedia::readBytes(dir / c.file), &listener, &demux, split);
      expectSame(got.video, wantVideo, c.shift, true, "video");
      expectSame(got.audio, wantAudio, c.shift, false, "audio");
      EXPECT_EQ(got.codecChanges, c.codecChanges);
      EXPECT_EQ(got.lossAt, wantLoss);
      std::vector<int> changes;
      for (const StreamInfo& s : listener.streams) {
        changes.push_back(s.change);
        EXPECT_EQ(s.channel, 1);
        EXPECT_EQ(s.info.videoCodec, c.codecChanges[changes.size() - 1]);
        EXPECT_EQ(s.info.audio.codec, kCodecAAC);
      }
      EXPECT_EQ(changes, c.changes);
    }
  }
  // An independent reader takes the moved sections as well.
  const std::string tables = zelmedia::runCommand("tsinfo " + zelmedia::quote(dir / "av_pointer.ts"));
  EXPECT_NE(tables.find("Stream type 1b"), std::string::npos) << tables;
}

// A consumer that falls behind fills the queues: the demultiplexer waits
// for room and loses nothing, the last frame at the input's end included;
// only a frame larger than its queue's whole pool can ever hold is
// dropped, with a loss mark, and the stream goes on.
TEST(TSStreamDemux, FullQueuesHoldTheStreamBackAndOnlyAFrameNoPoolHoldsIsLost) {
  const std::filesystem::path dir = zelmedia::fixtureDir();
  ASSERT_FALSE(dir.empty());
  const std::vector<uint8_t> input = zelmedia::readBytes(dir / "av.ts");
  auto run = [&](uint32_t videoPool, uint32_t audioPool, size_t drainAtMost = SIZE_MAX) {
    ChannelListener listener;
    listener.video = makeQueue(100000, videoPool);
    listener.audio = makeQueue(100000, audioPool);
    TSStreamDemux demux(&listener);
    listener.demux = &demux;
    return demuxAll(input, &listener, &demux, zeltest::Split::kPieces, drainAtMost);
  };
  const Demuxed whole = run(1 << 24, 1 << 24);
  ASSERT_GE(whole.video.size(), 50u);
  size_t largest = 0;
  for (const Packet& v : whole.video) largest = std::max(largest, static_cast<size_t>(v.size));
  ASSERT_GT(largest, 4096u);
  struct Case {
    const char* what;
    uint32_t videoPool, audioPool;
    size_t drainAtMost;  // frames the consumer takes from each queue a turn
  };
  const uint32_t tight = static_cast<uint32_t>(largest) + 1024;
  const uint32_t small = static_cast<uint32_t>(largest) / 2;
  const Case cases[] = {
      {"room for about one frame", tight, 16384, SIZE_MAX},
      {"room for a few frames, a consumer taking one a turn", 3 * tight, 16384, 1},
      {"the largest frames fit in no pool", small, 16384, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Demuxed got = run(c.videoPool, c.audioPool, c.drainAtMost);
    // The audio, in frames far below its pool, is all there.
    ASSERT_EQ(got.audio.size(), whole.audio.size());
    for (size_t i = 0; i < got.audio.size(); ++i) EXPECT_EQ(got.audio[i].md5, whole.audio[i].md5);
    size_t next = 0, lost = 0;
    for (const Packet& want : whole.video) {
      const bool fits = static_cast<uint32_t>(want.size) + 400 < c.videoPool;
      const bool tooLarge = static_cast<uint32_t>(want.size) > c.videoPool;
      if (next < got.video.size() && got.video[next].pts == want.pts) {
        EXPECT_FALSE(tooLarge) << want.pts;
        EXPECT_EQ(got.video[next].md5, want.md5) << want.pts;
        ++next;
      } else {
        EXPECT_FALSE(fits) << "frame at " << want.pts << " lost";
        ++lost;
      }
    }
    EXPECT_EQ(next, got.video.size());
    EXPECT_EQ(got.lossAt.size(), lost);
  }
}

// ---- hand-made packets ----

std::vector<uint8_t> tsPacket(int pid, bool pusi, int cc, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  const size_t room = 184;
  if (payload.empty()) {
    // An adaptation field alone.
    p[3] = static_cast<uint8_t>(0x20 | cc);
    p[4] = 183;
    p[5] = 0;
  } else if (payload.size() >= room) {
    p[3] = static_cast<uint8_t>(0x10 | cc);
    std::copy(payload.begin(), payload.begin() + room, p.begin() + 4);
  } else {
    // Pad with an adaptation field.
    p[3] = static_cast<uint8_t>(0x30 | cc);
    const size_t afLength = room - payload.size() - 1;
    p[4] = static_cast<uint8_t>(afLength);
    if (afLength > 0) p[5] = 0;
    std::copy(payload.begin(), payload.end(), p.begin() + 5 + static_cast<std::ptrdiff_t>(afLength));
  }
  return p;
}

std::vector<uint8_t> section(std::vector<uint8_t> body) {
  // pointer_field 0, the body, a CRC nobody checks.
  std::vector<uint8_t> s(1 + body.size() + 4, 0);
  std::copy(body.begin(), body.end(), s.begin() + 1);
  return s;
}

std::vector<uint8_t> pat(int program, int pmtPid) {
  return section({0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
                  static_cast<uint8_t>(0xE0 | (pmtPid >> 8)), static_cast<uint8_t>(pmtPid)});
}

std::vector<uint8_t> pmt(int program, int videoType, int audioType) {
  return section({0x02,
                  0xB0,
                  23,
                  static_cast<uint8_t>(program >> 8),
                  static_cast<uint8_t>(program),
                  0xC1,
                  0,
                  0,
                  0xE1,
                  0x00,
                  0xF0,
                  0x00,
                  static_cast<uint8_t>(videoType),
                  0xE1,
                  0x00,
                  0xF0,
                  0x00,
                  static_cast<uint8_t>(audioType),
                  0xE1,
                  0x01,
                  0xF0,
                  0x00});
}

std::vector<uint8_t> pes(int streamId, int64_t pts, const std::vector<uint8_t>& es) {
  std::vector<uint8_t> p = {0, 0, 1, static_cast<uint8_t>(streamId), 0, 0, 0x80, 0x80, 5};
  p.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  p.push_back(static_cast<uint8_t>(pts >> 22));
  p.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  p.push_back(static_cast<uint8_t>(pts >> 7));
  p.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  p.insert(p.end(), es.begin(), es.end());
  return p;
}

const std::vector<uint8_t> kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
const std::vector<uint8_t> kSlice = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};

struct Stream {
  std::vector<uint8_t> bytes;
  int cc = 0;
  void Add(const std::vector<uint8_t>& packet) { bytes.insert(bytes.end(), packet.begin(), packet.end()); }
  // One video PES of one packet.
  void Video(int64_t pts, const std::vector<uint8_t>& es) { Add(tsPacket(0x100, true, cc++ & 15, pes(0xE0, pts, es))); }
  void Private(const std::vector<uint8_t>& message) { Add(tsPacket(0x1FFF, true, 0, message)); }
  void Tables() {
    Add(tsPacket(0, true, 0, pat(1, 0x1000)));
    Add(tsPacket(0x1000, true, 0, pmt(1, 27, 15)));
  }
};

struct TsRun {
  ChannelListener listener;
  TSStreamDemux demux;
  std::shared_ptr<SystemBuffer> ring = makeRing();
  std::vector<Frame> video;
  explicit TsRun(bool seekWait = false) : demux(&listener, seekWait) {
    listener.demux = &demux;
    demux.SetInputBuffer(ring);
  }
  // The demultiplexer reads a packet once the next one begins: a packet of
  // another PID follows the given bytes.
  int Feed(std::vector<uint8_t> bytes) {
    const std::vector<uint8_t> next = tsPacket(0x11, true, 0, {});
    bytes.insert(bytes.end(), next.begin(), next.end());
    size_t offset = 0;
    feed(*ring, bytes, &offset);
    const int result = demux.Process();
    append(&video, drain(*listener.video));
    return result;
  }
  std::vector<int64_t> MediaPts() const {
    std::vector<int64_t> pts;
    for (const Frame& f : video) {
      if (f.kind == ESBufferFrame::kKindMedia) pts.push_back(f.pts);
    }
    return pts;
  }
};

TEST(TSStreamDemux, TimeMessagesMarkTheNextFrame) {
  TsRun run;
  Stream s;
  s.Tables();
  // UTC 0x0102030405 s, "XFIT", both marks.
  std::vector<uint8_t> message = {0x01, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 'X', 'F', 'I', 'T', 0xC0};
  s.Private(message);
  s.Video(9000, kIdr);
  s.Video(12600, kSlice);
  s.Video(16200, kSlice);
  run.Feed(s.bytes);
  std::vector<const Frame*> media;
  for (const Frame& f : run.video) {
    if (f.kind == ESBufferFrame::kKindMedia) media.push_back(&f);
  }
  ASSERT_GE(media.size(), 2u);
  EXPECT_TRUE(media[0]->Has(ESBufferFrame::kAbsoluteTime));
  EXPECT_EQ(media[0]->extra, int64_t{0x0102030405} * 1000);
  EXPECT_TRUE(media[0]->Has(ESBufferFrame::kSmartCodec));
  EXPECT_TRUE(media[0]->Has(ESBufferFrame::kDecodeOnly));
  EXPECT_TRUE(media[0]->Has(ESBufferFrame::kKeyFrame));
  // Only the next frame.
  EXPECT_EQ(media[1]->flags & (ESBufferFrame::kAbsoluteTime | ESBufferFrame::kSmartCodec | ESBufferFrame::kDecodeOnly),
            0u);
  EXPECT_FALSE(media[1]->Has(ESBufferFrame::kKeyFrame));
}

TEST(TSStreamDemux, ChannelStatesGoIntoTheQueuesAndFinishEndsTheStream) {
  struct Case {
    int status;
    int64_t value;
    uint32_t flag;
  };
  const Case cases[] = {
      {0, 4, ESBufferFrame::kDiscontinuityEnd}, {1, 5, ESBufferFrame::kDiscontinuityBegin}, {2, 6, 0}, {4, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TsRun run;
    Stream s;
    s.Tables();
    s.Private({0x10, 0x02, 0x02, 0x00, static_cast<uint8_t>(c.status), 0xFF});
    run.Feed(s.bytes);
    ASSERT_FALSE(run.video.empty());
    const Frame& f = run.video.back();
    EXPECT_EQ(f.kind, ESBufferFrame::kKindControl);
    EXPECT_TRUE(f.Has(ESBufferFrame::kStatus));
    EXPECT_EQ(f.extra, c.value);
    if (c.flag != 0) {
      EXPECT_TRUE(f.Has(c.flag));
    }
    // The push went through at once: the engine reads it from the queue.
    EXPECT_TRUE(run.listener.statuses.empty());
  }
  TsRun run;
  Stream s;
  s.Tables();
  s.Private({0x10, 0x02, 0x02, 0x05, 0x00, 0xFF});  // channel 6 has no program
  s.Private({0x10, 0x02, 0x02, 0x00, 0x03, 0xFF});
  run.Feed(s.bytes);
  EXPECT_EQ(run.listener.statuses, (std::vector<Status>{{6, 4, 0}, {-1, 2, 0}}));
}

TEST(TSStreamDemux, SeekWaitDiscardsUntilTheConfirmationOrSixSeconds) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride scoped(clock);
  zeltest::LogCapture logs;
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    TsRun run(/*seekWait=*/true);
    Stream s;
    s.Tables();
    s.Video(9000, kIdr);
    s.Video(12600, kSlice);
    ASSERT_EQ(run.Feed(s.bytes), Demux::kWait);
    const std::vector<int64_t> before = run.MediaPts();
    EXPECT_EQ(before, (std::vector<int64_t>{9000, 12600}));
    run.demux.Reset(-1);
    EXPECT_EQ(run.demux.SeekCount(), 1);
    // The old stream goes on arriving and is thrown away.
    Stream old;
    old.cc = s.cc;
    old.Video(16200, kSlice);
    old.Video(19800, kSlice);
    clock.AdvanceMs(5999);
    EXPECT_EQ(run.Feed(old.bytes), Demux::kWait);
    EXPECT_EQ(run.demux.SeekCount(), 1);
    EXPECT_EQ(run.MediaPts(), before);
    Stream next;
    next.cc = old.cc;
    if (confirmed) {
      next.Private({0x10, 0x00, 0x00, 0xFF});
    } else {
      clock.AdvanceMs(1);
      EXPECT_EQ(run.Feed({}), Demux::kWait);
      EXPECT_EQ(run.demux.SeekCount(), 0);
    }
    next.Video(90000, kIdr);
    next.Video(93600, kSlice);
    run.Feed(next.bytes);
    run.Feed({});
    EXPECT_EQ(run.demux.SeekCount(), 0);
    EXPECT_EQ(run.MediaPts(), (std::vector<int64_t>{9000, 12600, 90000, 93600}));
    const bool resetSync = std::any_of(run.video.begin(), run.video.end(),
                                       [](const Frame& f) { return f.Has(ESBufferFrame::kResetSync); });
    EXPECT_EQ(resetSync, confirmed);
  }
  EXPECT_EQ(logs.Count("Reset wait seek count, because wait seek signal timeout"), 1);
}

TEST(TSStreamDemux, UnboundedPesEndsAtTheNextStartAndAVanishedProgramIsRemoved) {
  TsRun run;
  Stream s;
  s.Tables();
  // A video PES without length over two full packets (no adaptation field,
  // so nothing but the next PES start can end it).
  std::vector<uint8_t> first = pes(0xE0, 9000, kIdr);
  first.resize(184 * 2, 0x5A);
  s.Add(tsPacket(0x100, true, 0, std::vector<uint8_t>(first.begin(), first.begin() + 184)));
  s.Add(tsPacket(0x100, false, 1, std::vector<uint8_t>(first.begin() + 184, first.end())));
  run.Feed(s.bytes);
  EXPECT_TRUE(run.MediaPts().empty());
  Stream next;
  next.cc = 2;
  next.Video(12600, kSlice);
  run.Feed(next.bytes);
  ASSERT_EQ(run.MediaPts(), (std::vector<int64_t>{9000, 12600}));
  size_t bytes = 0;
  for (const Frame& f : run.video) {
    if (f.kind != ESBufferFrame::kKindControl && f.pts == 9000) bytes += f.bytes.size();
  }
  EXPECT_EQ(bytes, first.size() - 14);  // less the PES header
  // A PAT without the program removes its channel.
  Stream gone;
  gone.Add(tsPacket(0, true, 1, pat(2, 0x1010)));
  run.Feed(gone.bytes);
  ASSERT_EQ(run.listener.streams.size(), 2u);
  EXPECT_EQ(run.listener.streams[1].channel, 1);
  EXPECT_EQ(run.listener.streams[1].change, Demux::kRemoved);
  EXPECT_EQ(run.listener.streams[1].info.videoCodec, kCodecH264);
}

// The input ends inside a PES that has no length: its frame is completed
// then, and waits for room like every other.
TEST(TSStreamDemux, TheFrameCutByTheInputsEndWaitsForRoomInAFullQueue) {
  ChannelListener listener;
  listener.video = makeQueue(1000, 512);
  TSStreamDemux demux(&listener);
  listener.demux = &demux;
  auto ring = makeRing();
  demux.SetInputBuffer(ring);
  Stream s;
  s.Tables();
  std::vector<uint8_t> first = kIdr;
  first.resize(160, 0x5A);
  s.Video(9000, first);
  // 354 bytes after its header: with the first frame queued the pool has
  // 352 left.
  std::vector<uint8_t> cut = pes(0xE0, 12600, kSlice);
  cut.resize(184 * 2, 0x5A);
  s.Add(tsPacket(0x100, true, 1, std::vector<uint8_t>(cut.begin(), cut.begin() + 184)));
  s.Add(tsPacket(0x100, false, 2, std::vector<uint8_t>(cut.begin() + 184, cut.end())));
  size_t offset = 0;
  feed(*ring, s.bytes, &offset);
  demux.SetInputEnd();
  EXPECT_EQ(demux.Process(), Demux::kWait);
  std::vector<Frame> video = drain(*listener.video);
  EXPECT_EQ(demux.Process(), Demux::kEndOfStream);
  append(&video, drain(*listener.video));
  std::vector<int64_t> pts;
  for (const Frame& f : video) {
    EXPECT_FALSE(f.Has(ESBufferFrame::kDropped));
    if (f.kind != ESBufferFrame::kKindMedia) continue;
    pts.push_back(f.pts);
    EXPECT_EQ(f.bytes.size(), f.pts == 9000 ? first.size() : cut.size() - 14);
  }
  EXPECT_EQ(pts, (std::vector<int64_t>{9000, 12600}));
}

TEST(TSStreamDemux, TimeStampRestartsContinueTheLineAndTheHeadPacketIsOnlyLogged) {
  zeltest::LogCapture logs;
  TsRun run;
  Stream s;
  s.Tables();
  s.Private({0xF1, 0x00, 0x19});  // the head packet of a recorded file
  s.Video(9000, kIdr);
  s.Video(12600, kSlice);
  s.Private({0xF2});  // the device restarted its clock
  s.Video(500000, kSlice);
  s.Video(503600, kSlice);
  // Far back, as after a wrap: the line goes on forwards.
  s.Video((int64_t{1} << 33) - 1800, kSlice);
  run.Feed(s.bytes);
  EXPECT_EQ(run.MediaPts(), (std::vector<int64_t>{9000, 12600, 12600, 16200, 16200 - 503600 - 1800}));
  EXPECT_EQ(logs.Count("tsdemux find time info"), 1);
  EXPECT_TRUE(run.listener.statuses.empty());
}

TEST(TSStreamDemux, RelativeTimeStampsStartAtOneSecondAndASeekTargetMarksEarlierFrames) {
  TsRun run;
  run.demux.SetRelativeTimestamps(true);
  Stream s;
  s.Tables();
  s.Video(720000, kIdr);
  s.Video(723600, kSlice);
  run.Feed(s.bytes);
  EXPECT_EQ(run.MediaPts(), (std::vector<int64_t>{90000, 93600}));
  run.demux.Reset(97200);
  Stream next;
  next.cc = s.cc;
  next.Video(720000 + 3 * 3600, kIdr);
  next.Video(720000 + 4 * 3600, kSlice);
  next.Video(720000 + 5 * 3600, kSlice);
  run.Feed(next.bytes);
  // After the reset the stream's first stamp is one second again, and the
  // frames before the seek target are marked as not to be shown.
  EXPECT_EQ(run.MediaPts(), (std::vector<int64_t>{90000, 93600, 90000, 93600, 97200}));
  std::vector<bool> hidden;
  for (const Frame& f : run.video) {
    if (f.kind == ESBufferFrame::kKindMedia) hidden.push_back(f.Has(ESBufferFrame::kDecodeOnly));
  }
  EXPECT_EQ(hidden, (std::vector<bool>{false, false, true, true, false}));
}

TEST(TSDemuxer, HostileTablesAndHeadersAreBadPacketsAndTheTablesStay) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
  };
  std::vector<uint8_t> shortPat = pat(1, 0x1000);
  shortPat[3] = 5;  // section_length below the fixed fields
  std::vector<uint8_t> longInfo = pmt(1, 36, 15);
  longInfo[11] = 0xF0 | 0x0F;  // program_info_length past the section
  longInfo[12] = 0xFF;
  std::vector<uint8_t> longEsInfo = pmt(1, 36, 15);
  longEsInfo[17] = 0xF0 | 0x03;  // the first ES_info_length past the section
  std::vector<uint8_t> pointerPast = pat(1, 0x1000);
  pointerPast[0] = 200;
  std::vector<uint8_t> pesPast = pes(0xE0, 9000, kIdr);
  pesPast[4] = 0;
  pesPast[5] = 4;  // PES_packet_length shorter than its own header
  std::vector<uint8_t> extPast = pes(0xE0, 9000, kIdr);
  extPast[7] = 0x81;  // a PES extension that the header data length does not hold
  const Case cases[] = {
      {"PAT section_length", tsPacket(0, true, 1, shortPat)},
      {"PMT program_info_length", tsPacket(0x1000, true, 1, longInfo)},
      {"PMT ES_info_length", tsPacket(0x1000, true, 1, longEsInfo)},
      {"pointer_field", tsPacket(0, true, 1, pointerPast)},
      {"PES length", tsPacket(0x100, true, 0, pesPast)},
      {"PES extension", tsPacket(0x100, true, 0, extPast)},
      {"short time message", tsPacket(0x1FFF, true, 0, {0x01, 0, 0, 0, 0, 0})},
      {"item past the message", tsPacket(0x1FFF, true, 0, {0x10, 0x02, 0x09, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto video = makeQueue();
    TSDemuxer core;
    auto ring = makeRing();
    core.SetInput(ring);
    Stream s;
    s.Tables();
    std::vector<uint8_t> bytes = s.bytes;
    bytes.insert(bytes.end(), c.packet.begin(), c.packet.end());
    // A packet after it, so the bad one is followed by a sync byte.
    const std::vector<uint8_t> after = tsPacket(0x11, true, 0, {});
    bytes.insert(bytes.end(), after.begin(), after.end());
    size_t offset = 0;
    feed(*ring, bytes, &offset);
    core.SetInputEnded();
    EXPECT_EQ(core.ReadPacket(), TSDemuxer::kHandled);  // the PAT
    EXPECT_EQ(core.ReadPacket(), TSDemuxer::kStreamsChanged);
    core.SetQueues(core.FindEntry(1), video.get(), nullptr);
    EXPECT_EQ(core.ReadPacket(), TSDemuxer::kBad);
    ASSERT_EQ(core.Entries().size(), 1u);
    EXPECT_EQ(core.Entries()[0].videoType, 27);
    EXPECT_EQ(core.Entries()[0].videoPid, 0x100);
    EXPECT_EQ(video->Size(), 1);  // the codec frame only
  }
}

}  // namespace
}  // namespace vmedia::demux
