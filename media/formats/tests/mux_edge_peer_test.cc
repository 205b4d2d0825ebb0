// The muxers' edge cases on real frames (av.ts through our demultiplexer)
// with time stamps of our choosing: progress in media time, a sink that
// takes part of a frame, late video, time-stamp jumps, B-frames, edits, the
// too-short rule; the MP4 tables are read back with a small box reader.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "media/formats/avi_stream_mux.h"
#include "media/formats/codec_id.h"
#include "media/formats/ts_stream_mux.h"
#include "media/formats/ts_writer.h"
#include "mux_support.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

struct Unit {
  uint32_t flags;
  int64_t pts, dts;
  std::vector<uint8_t> bytes;
};

// The frames of a source as plain values, in queue order.
std::vector<Unit> unitsOf(ESBufferQueue* q) {
  std::vector<Unit> out;
  ESBufferFrame f;
  while (q->PeekFrontInfo(&f) >= 0) {
    Unit u{f.flags, f.pts, f.dts, {}};
    if (const uint8_t* d = q->FrontData()) u.bytes.assign(d, d + q->FrontLength());
    if (f.Kind() != ESBufferFrame::kKindControl) out.push_back(std::move(u));
    q->PopFront();
  }
  return out;
}

struct Frames {
  std::vector<Unit> video, audio;
  MediaInfo info;
};

const Frames& avFrames() {
  static const Frames frames = [] {
    Frames f;
    Source s;
    demuxTs(zelmedia::fixtureDir() / "av.ts", &s);
    f.video = unitsOf(s.video.get());
    f.audio = unitsOf(s.audio.get());
    f.info = s.info;
    return f;
  }();
  return frames;
}

// Queues video units with pts = start + i * step (media frames counted), the
// parameter frames sharing their media frame's stamps; shift(i) may move a
// frame. Audio every 1920 ticks from audioStart.
void fill(Source* s, int64_t videoStart, int64_t step, int64_t audioStart, size_t audioFrames = 1000,
          const std::function<int64_t(int)>& shift = nullptr) {
  const Frames& f = avFrames();
  s->info = f.info;
  int i = 0;
  for (const Unit& u : f.video) {
    int64_t pts = videoStart + i * step;
    if (shift) pts += shift(i);
    pushFrame(s->video.get(), u.flags, pts, pts, u.bytes);
    if ((u.flags & ESBufferFrame::kKindMask) == 0) ++i;
  }
  for (size_t k = 0; k < f.audio.size() && k < audioFrames; ++k) {
    const Unit& u = f.audio[k];
    const int64_t pts = audioStart + static_cast<int64_t>(k) * 1920;
    pushFrame(s->audio.get(), u.flags, pts, pts, u.bytes);
  }
}

// The payload of the first box at a path like "moov/trak/mdia/minf/stbl/stts"
// in the n-th trak.
std::vector<uint8_t> box(const std::vector<uint8_t>& file, const std::string& path, int trak = 0) {
  size_t begin = 0, end = file.size();
  std::istringstream parts(path);
  std::string want;
  while (std::getline(parts, want, '/')) {
    int skip = want == "trak" ? trak : 0;
    bool found = false;
    for (size_t at = begin; at + 8 <= end;) {
      const uint32_t size =
          static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
      if (size < 8 || at + size > end) break;
      if (std::memcmp(&file[at + 4], want.data(), 4) == 0 && skip-- == 0) {
        begin = at + 8;
        end = at + size;
        // Sample descriptions hold their entries after version and count.
        if (want == "stsd") begin += 8;
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return {};
  }
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(begin),
                              file.begin() + static_cast<std::ptrdiff_t>(end));
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

// stts or ctts runs as {count, value}.
std::vector<std::pair<uint32_t, int32_t>> runs(const std::vector<uint8_t>& payload) {
  std::vector<std::pair<uint32_t, int32_t>> out;
  if (payload.size() < 8) return out;
  for (uint32_t i = 0; i < be32(payload, 4); ++i) {
    out.emplace_back(be32(payload, 8 + 8 * i), static_cast<int32_t>(be32(payload, 12 + 8 * i)));
  }
  return out;
}

enum class Kind { kMP4, kTS, kAVI, kES };

std::unique_ptr<Mux> makeMux(Kind k, Mux::StatusListener* listener) {
  switch (k) {
    case Kind::kMP4:
      return std::make_unique<MP4StreamMux>(listener);
    case Kind::kTS:
      return std::make_unique<TSStreamMux>(listener);
    case Kind::kAVI:
      return std::make_unique<AVIStreamMux>(listener);
    case Kind::kES:
      break;
  }
  return std::make_unique<ESStreamMux>(listener, nullptr);
}

// The video packets' pts in file order.
std::vector<int64_t> videoPts(const std::filesystem::path& file) {
  std::istringstream lines(zelmedia::probe(file, "packet=pts", "-select_streams v"));
  std::vector<int64_t> out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-'))
      out.push_back(std::stoll(line));
  }
  return out;
}

struct Recorded {
  RecordingMuxListener listener;
  RunResult result;
  std::vector<uint8_t> bytes;  // of the first file
  int64_t durationMs = -1;
};

std::unique_ptr<Recorded> record(Kind k, Source* s, const std::filesystem::path& out, int sinkBytes = 1 << 20,
                                 const std::function<void(Mux*)>& before = nullptr) {
  auto r = std::make_unique<Recorded>();
  std::unique_ptr<Mux> mux = makeMux(k, &r->listener);
  mux->SetInputQueues(s->video.get(), s->audio.get());
  mux->ConfigureMedia(s->info);
  if (before) before(mux.get());
  r->result = runToFiles(mux.get(), out, k == Kind::kTS, sinkBytes);
  r->durationMs = mux->GetDurationMs();
  r->bytes = zelmedia::readBytes(r->result.files.front());
  return r;
}

class MuxEdges : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(zelmedia::fixtureDir().empty()); }
  std::filesystem::path Out(const std::string& name) { return temp_.path() / name; }
  zeltest::ScopedTempDir temp_;
};

TEST_F(MuxEdges, ProgressComesAt999MsAndThenEvery1000MsOfMediaTime) {
  for (Kind k : {Kind::kMP4, Kind::kTS, Kind::kAVI, Kind::kES}) {
    Source s;
    s.video->SetClockRate(1000);
    s.audio->SetClockRate(1000);
    fill(&s, 0, 333, 0, 0);
    s.info.audio.codec = -1;
    auto r = record(k, &s, Out("progress"));
    ASSERT_GE(r->listener.progress.size(), 3u);
    std::printf("writer %d progress:", static_cast<int>(k));
    for (const auto& [elapsed, first] : r->listener.progress) std::printf(" %lld", static_cast<long long>(elapsed));
    std::printf("\n");
    const std::vector<std::pair<int64_t, int64_t>> first(r->listener.progress.begin(),
                                                         r->listener.progress.begin() + 3);
    EXPECT_EQ(first, (std::vector<std::pair<int64_t, int64_t>>{{999, 0}, {2331, 0}, {3663, 0}})) << static_cast<int>(k);
  }
}

TEST_F(MuxEdges, ASinkWithRoomForPartOfAFrameLosesAndRepeatsNoByte) {
  // The MP4 header carries the wall clock's second; both recordings of a
  // pair must see the same one to compare byte for byte.
  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock(clock);
  // The AVI header area and the MP4 header must fit the sink at once.
  const std::pair<Kind, int> cases[] = {{Kind::kMP4, 700}, {Kind::kTS, 400}, {Kind::kAVI, 6000}, {Kind::kES, 100}};
  for (const auto& [kind, small] : cases) {
    const Kind k = kind;
    SCOPED_TRACE(static_cast<int>(k));
    std::vector<uint8_t> outputs[2];
    int i = 0;
    for (int sink : {1 << 22, small}) {
      Source s;
      fill(&s, 126000, 3600, 126000);
      if (k == Kind::kES) s.info.audio.codec = -1;
      auto r = record(k, &s, Out("sink" + std::to_string(i)), sink, [&](Mux* m) {
        if (k == Kind::kES) m->ConfigureMedia(s.info);
      });
      outputs[i++] = r->bytes;
    }
    ASSERT_GT(outputs[0].size(), 100000u);
    EXPECT_TRUE(outputs[0] == outputs[1]) << outputs[0].size() << " " << outputs[1].size();
  }
}

// A live recording's queue may begin inside a group of pictures: the
// elementary-stream file begins at the next key frame with the parameter
// sets sent in front of it, also when the sink takes them a part at a time.
TEST_F(MuxEdges, AnElementaryStreamFileBeginsAtAKeyFrameWithItsParameterSets) {
  const std::vector<Unit>& units = avFrames().video;
  // From the first picture after the first key frame; what must reach the
  // file is everything from the parameter sets of the next key frame on.
  // Parameter frames carry the key flag as well.
  const auto keyPicture = [&](size_t i) {
    return (units[i].flags & ESBufferFrame::kKeyFrame) != 0 && (units[i].flags & ESBufferFrame::kKindMask) == 0;
  };
  size_t from = 0;
  while (from < units.size() && !keyPicture(from)) ++from;
  ++from;
  size_t nextKey = from;
  while (nextKey < units.size() && !keyPicture(nextKey)) ++nextKey;
  ASSERT_LT(nextKey, units.size()) << "the fixture needs a second group of pictures";
  size_t setsFrom = nextKey;
  while (setsFrom > from && (units[setsFrom - 1].flags & ESBufferFrame::kKindMask) == kParamFrame) --setsFrom;
  ASSERT_LT(setsFrom, nextKey) << "the fixture sends its parameter sets as frames of their own";
  std::vector<uint8_t> expected;
  for (size_t i = setsFrom; i < units.size(); ++i) {
    if ((units[i].flags & ESBufferFrame::kKindMask) == kControlFrame) continue;
    expected.insert(expected.end(), units[i].bytes.begin(), units[i].bytes.end());
  }
  for (int sink : {1 << 22, 7}) {
    SCOPED_TRACE(sink);
    Source s;
    s.info = avFrames().info;
    s.info.audio.codec = -1;
    for (size_t i = from; i < units.size(); ++i) {
      pushFrame(s.video.get(), units[i].flags, units[i].pts, units[i].dts, units[i].bytes);
    }
    const std::filesystem::path file = Out("start" + std::to_string(sink) + ".h264");
    auto r = record(Kind::kES, &s, file, sink);
    EXPECT_TRUE(r->bytes == expected) << r->bytes.size() << " " << expected.size();
    EXPECT_EQ(ffmpegComplaints(file), "");
    EXPECT_EQ(zelmedia::probe(file, "packet=flags", "-select_streams v -read_intervals %+#1").substr(0, 1), "K");
  }
}

TEST_F(MuxEdges, VideoThatComesLateStartsTheFileAndEarlierAudioIsDropped) {
  Source s;
  // Video 150 ms after the audio: the 8 audio frames before it are dropped.
  fill(&s, 126000 + 13500, 3600, 126000);
  const size_t audioFrames = avFrames().audio.size();

  auto r = record(Kind::kMP4, &s, Out("late.mp4"));
  EXPECT_EQ(r->result.files.size(), 1u);
  EXPECT_EQ(r->listener.finished, std::vector<int>{0});
  const std::vector<uint8_t> stsz = box(r->bytes, "moov/trak/mdia/minf/stbl/stsz", 1);
  ASSERT_FALSE(stsz.empty());
  EXPECT_EQ(be32(stsz, 8), audioFrames - 8);
  EXPECT_EQ(ffmpegComplaints(r->result.files[0]), "");

  // Video that never comes: no sample, too short, and Stop says so.
  Source audioOnly;
  fill(&audioOnly, 0, 3600, 126000);
  audioOnly.video->Clear();
  auto none = record(Kind::kMP4, &audioOnly, Out("novideo.mp4"));
  EXPECT_EQ(none->result.stopCodes, std::vector<int>{-4});
  EXPECT_EQ(none->listener.finished, std::vector<int>{vutil::kErrRecordingTooShort});
  // ftyp with "avc1", free, and the mdat header: nothing more.
  EXPECT_EQ(none->bytes.size(), 48u);
}

TEST_F(MuxEdges, TimeStampJumpsOfMoreThanTenSecondsLeaveNoGap) {
  for (int64_t jump : {20 * 90000, -20 * 90000}) {
    for (Kind k : {Kind::kMP4, Kind::kTS}) {
      SCOPED_TRACE(std::to_string(jump) + " " + std::to_string(static_cast<int>(k)));
      Source s;
      fill(&s, 126000 + 30 * 90000, 3600, 0, 0, [&](int i) { return i >= 20 ? jump : 0; });
      s.info.audio.codec = -1;
      auto r = record(k, &s, Out(k == Kind::kMP4 ? "jump.mp4" : "jump.ts"));
      EXPECT_EQ(ffmpegComplaints(r->result.files[0]), "");
      if (k == Kind::kMP4) {
        // One run of 40 ms samples; the last repeats it.
        EXPECT_EQ(runs(box(r->bytes, "moov/trak/mdia/minf/stbl/stts")),
                  (std::vector<std::pair<uint32_t, int32_t>>{{50, 3600}}));
      } else {
        const std::vector<int64_t> pts = videoPts(r->result.files[0]);
        ASSERT_EQ(pts.size(), 50u);
        for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 3600) << i;
      }
    }
  }
}

TEST_F(MuxEdges, StartTimesFarFromZeroAreMovedAndLongGapsCapped) {
  struct Case {
    int64_t start;
    int gapAt;  // media frame after a 5 s gap; -1 none
    int64_t wantDurationMs;
    uint32_t wantRuns;
  };
  const Case cases[] = {
      {3600LL * 90000, -1, 1960, 1},        // a camera clock at one hour starts at 0
      {5 * 90000, -1, 5000 + 1960, 1},      // five seconds stay
      {126000, 25, 1400 + 1960 + 5000, 1},  // the 5 s gap takes the previous 40 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Source s;
    fill(&s, c.start, 3600, 0, 0, [&](int i) { return c.gapAt >= 0 && i >= c.gapAt ? 5 * 90000 : 0; });
    s.info.audio.codec = -1;
    auto r = record(Kind::kMP4, &s, Out("start.mp4"));
    EXPECT_EQ(r->durationMs, c.wantDurationMs);
    EXPECT_EQ(runs(box(r->bytes, "moov/trak/mdia/minf/stbl/stts")).size(), c.wantRuns);
  }
}

TEST_F(MuxEdges, BFramesGetCompositionOffsetsAndInOrderStreamsNone) {
  for (const char* name : {"mux_h264_bf.ts", "av.ts"}) {
    Source s;
    demuxTs(zelmedia::fixtureDir() / name, &s);
    auto r = record(Kind::kMP4, &s, Out(std::string(name) + ".mp4"));
    const auto ctts = runs(box(r->bytes, "moov/trak/mdia/minf/stbl/ctts"));
    if (std::string(name) == "av.ts") {
      EXPECT_TRUE(ctts.empty());
    } else {
      ASSERT_GT(ctts.size(), 2u);
      // The pictures' display order comes back from the file.
      const std::vector<int64_t> pa = videoPts(zelmedia::fixtureDir() / name);
      const std::vector<int64_t> pb = videoPts(r->result.files[0]);
      ASSERT_EQ(pa.size(), pb.size());
      for (size_t i = 1; i < pa.size(); ++i) EXPECT_EQ(pb[i] - pb[0], pa[i] - pa[0]) << i;
    }
  }
}

TEST_F(MuxEdges, VideoThreeHundredMsAfterTheAudioOfASplitFileGetsAnEdit) {
  Source s;
  fill(&s, 126000 + 27000, 3600, 126000);
  auto r = record(Kind::kMP4, &s, Out("edit.mp4"), 1 << 20,
                  [](Mux* m) { static_cast<MP4StreamMux*>(m)->SetSegmentInfo("edit.mp4", 1); });
  const std::vector<uint8_t> elst = box(r->bytes, "moov/trak/edts/elst", 0);
  ASSERT_EQ(elst.size(), 32u);
  EXPECT_EQ(be32(elst, 4), 2u);
  EXPECT_EQ(be32(elst, 8), 300u);
  EXPECT_EQ(be32(elst, 12), 0xFFFFFFFFu);
  EXPECT_EQ(box(r->bytes, "moov/trak/edts/elst", 1).size(), 20u);
  const std::string start = zelmedia::probe(r->result.files[0], "stream=start_time", "-select_streams v");
  EXPECT_NEAR(std::stod(start), 0.3, 0.001);
}

TEST_F(MuxEdges, AudioOnlyIsTooShortForMP4Only) {
  const std::pair<Kind, int> cases[] = {{Kind::kMP4, -4}, {Kind::kTS, 0}, {Kind::kAVI, 0}};
  for (const auto& [k, stop] : cases) {
    Source s;
    fill(&s, 0, 3600, 126000);
    s.video->Clear();
    s.info.videoCodec = -1;
    auto r = record(k, &s, Out("audio" + std::to_string(static_cast<int>(k))));
    EXPECT_EQ(r->result.stopCodes, std::vector<int>{stop}) << static_cast<int>(k);
  }
}

// A recording's frames share their pool with the program's own queue, which
// may grow it (moving every block) while the writer is half way through a
// frame: the TS file comes out byte for byte as without the growth.
TEST_F(MuxEdges, ATsFrameHalfWrittenWhenItsPoolGrowsKeepsItsBytes) {
  std::string outputs[2];
  for (bool grow : {false, true}) {
    size_t bytes = 0;
    for (const Unit& u : avFrames().video) bytes += u.bytes.size();
    auto pool = std::make_shared<vutil::RefCountMemPool>(static_cast<uint32_t>(bytes + 65536), true, 0);
    ESBufferQueue video(100000, pool, true);
    int i = 0;
    for (const Unit& u : avFrames().video) {
      const int64_t pts = 126000 + i * 3600;
      pushFrame(&video, u.flags, pts, pts, u.bytes);
      if ((u.flags & ESBufferFrame::kKindMask) == 0) ++i;
    }
    MediaInfo info = avFrames().info;
    info.audio.codec = -1;
    TSWriter writer;
    SystemBuffer sink;
    // Small enough that a frame takes several runs of packets, so that the
    // pool grows between runs of one frame.
    ASSERT_TRUE(sink.Allocate(4096));
    writer.SetSink(&sink);
    writer.SetQueues(&video, nullptr);
    writer.ConfigureMedia(info);
    std::ostringstream out;
    int packets = 0;
    for (int r = 0; r != TSWriter::kNoFrame;) {
      r = writer.WriteNextPacket();
      if (r == TSWriter::kSinkFull) drainSink(&sink, &out);
      if (r == TSWriter::kVideoDone) video.PopFront();
      ASSERT_TRUE(r >= 0 || r == TSWriter::kSinkFull || r == TSWriter::kNoFrame) << r;
      if (grow && r == TSWriter::kPacketWritten && ++packets % 7 == 0) {
        ASSERT_TRUE(pool->Grow(4096));
      }
    }
    drainSink(&sink, &out);
    outputs[grow ? 1 : 0] = out.str();
  }
  ASSERT_GT(outputs[0].size(), 100000u);
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

}  // namespace
}  // namespace vmedia::player
