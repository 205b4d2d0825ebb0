// Splits: an SPS change and an ADTS rate change give files that each play
// and declare the new stream; the head packet of every TS file of a split
// recording describes the whole recording; and a stream that sends its SPS
// only once is still cut before the MP4 size limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "media/formats/avi_stream_mux.h"
#include "media/formats/codec_id.h"
#include "media/formats/ts_stream_mux.h"
#include "mux_support.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

std::string streams(const std::filesystem::path& file, const std::string& select, const std::string& entries) {
  return zelmedia::probe(file, "stream=" + entries, "-select_streams " + select);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(MuxSplit, ParameterAndAudioFormatChangesSplitIntoFilesThatDeclareTheNewStream) {
  struct Case {
    const char* source;
    bool avi;
    std::string select, entries, first, second;
  };
  const Case cases[] = {
      {"mux_sps_change.ts", false, "v", "width,height", "320,240\n", "352,288\n"},
      {"mux_sps_change.ts", true, "v", "width,height", "320,240\n", "352,288\n"},
      {"mux_adts_change.ts", false, "a", "sample_rate,channels", "48000,2\n", "16000,1\n"},
  };
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.avi ? " avi" : " mp4"));
    Source s;
    demuxTs(zelmedia::fixtureDir() / c.source, &s);
    RecordingMuxListener listener;
    std::unique_ptr<Mux> mux;
    if (c.avi) {
      mux = std::make_unique<AVIStreamMux>(&listener);
    } else {
      mux = std::make_unique<MP4StreamMux>(&listener);
    }
    mux->SetInputQueues(s.video.get(), s.audio.get());
    mux->ConfigureMedia(s.info);
    const RunResult r = runToFiles(mux.get(), temp.path() / (c.avi ? "split.avi" : "split.mp4"), false);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(listener.splits, 1);
    EXPECT_EQ(r.stopCodes, (std::vector<int>{0, 0}));
    EXPECT_TRUE(r.finalized);
    for (const auto& file : r.files) EXPECT_EQ(ffmpegComplaints(file), "") << file;
    std::printf("%s (%s): %zu files; first declares %s; second declares %s\n", c.source, c.avi ? "avi" : "mp4",
                r.files.size(), firstLine(streams(r.files[0], c.select, c.entries)).c_str(),
                firstLine(streams(r.files[1], c.select, c.entries)).c_str());
    EXPECT_EQ(streams(r.files[0], c.select, c.entries), c.first);
    EXPECT_EQ(streams(r.files[1], c.select, c.entries), c.second);
    // The second file starts at the first key frame after the cut: the
    // halves hold every frame of an SPS change, which comes with a key frame.
    int total = 0;
    for (const auto& file : r.files) {
      const int frames = std::stoi(zelmedia::probe(file, "stream=nb_read_packets", "-select_streams v -count_packets"));
      EXPECT_GT(frames, 5) << file;
      total += frames;
    }
    if (c.select == "v") {
      EXPECT_EQ(total, 50);
    }
  }
}

uint64_t be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

TEST(MuxSplit, EveryTsFileHeadPacketHoldsTheWholeRecordingsDurationAndFirstKeyPts) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir temp;
  Source s;
  demuxTs(zelmedia::fixtureDir() / "av.ts", &s);
  const int64_t firstKey = std::stoll(
      zelmedia::probe(zelmedia::fixtureDir() / "av.ts", "packet=pts", "-select_streams v -read_intervals %+#1"));
  RecordingMuxListener listener;
  TSStreamMux mux(&listener);
  // The queues the muxer drains are filled from the demultiplexed source a
  // fifth of a second at a time, as a live recording fills them.
  Source live;
  live.video = std::make_unique<ESBufferQueue>(100000, s.video->GetPool(), true);
  live.audio = std::make_unique<ESBufferQueue>(100000, s.audio->GetPool(), true);
  mux.SetInputQueues(live.video.get(), live.audio.get());
  mux.ConfigureMedia(s.info);
  SystemBuffer sink;
  ASSERT_TRUE(sink.Allocate(1 << 20));
  mux.SetSink(&sink);
  std::vector<std::filesystem::path> files;
  std::unique_ptr<std::ofstream> out;
  auto open = [&] {
    files.push_back(temp.path() / ("rec-" + std::to_string(files.size()) + ".ts"));
    out = std::make_unique<std::ofstream>(files.back(), std::ios::binary);
    const uint8_t placeholder[188] = {0x47, 0x1F, 0xFF};
    out->write(reinterpret_cast<const char*>(placeholder), sizeof(placeholder));
  };
  auto close = [&] {
    out.reset();
    ASSERT_TRUE(mux.Finalize(files.back().string()));
  };
  auto moveUntil = [](ESBufferQueue* from, ESBufferQueue* to, int64_t until) {
    while (from->Size() > 0 && (from->Front()->pts < until || from->Front()->pts < 0)) {
      ASSERT_TRUE(to->PushFrame(*from->Front()));
      from->PopFront();
    }
  };
  open();
  size_t reported = 0;
  std::vector<int64_t> durationsAtClose;
  for (int64_t until = 0; until < 400000; until += 18000) {
    moveUntil(s.video.get(), live.video.get(), until);
    moveUntil(s.audio.get(), live.audio.get(), until);
    if (s.video->Size() == 0 && s.audio->Size() == 0) mux.inputEnded = true;
    const int result = mux.Process();
    drainSink(&sink, out.get());
    if (result == Mux::kFinished) break;
    // The owner splits by a rule of its own: here after each progress report.
    if (listener.progress.size() > reported) {
      reported = listener.progress.size();
      EXPECT_EQ(mux.Stop(false), 0);
      durationsAtClose.push_back(mux.GetDurationMs() - listener.progress.front().second);
      close();
      open();
      EXPECT_TRUE(mux.Reopen());
    }
  }
  EXPECT_EQ(mux.Stop(true), 0);
  close();
  ASSERT_GE(files.size(), 2u);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    const std::vector<uint8_t> bytes = zelmedia::readBytes(files[i]);
    ASSERT_GE(bytes.size(), 188u * 4);
    EXPECT_EQ(be(bytes, 0, 5), 0x471FFF10F1u);
    std::printf("%s head: %010llx duration %llu s, first key pts %llu, smart %llu\n", files[i].filename().c_str(),
                static_cast<unsigned long long>(be(bytes, 0, 5)), static_cast<unsigned long long>(be(bytes, 5, 8)),
                static_cast<unsigned long long>(be(bytes, 13, 8)), static_cast<unsigned long long>(be(bytes, 21, 4)));
    // Whole seconds since the recording's first duration, rounded.
    if (i + 1 < files.size()) {
      EXPECT_EQ(be(bytes, 5, 8), static_cast<uint64_t>((durationsAtClose[i] + 500) / 1000));
    } else {
      EXPECT_EQ(be(bytes, 5, 8), 2u);
    }
    EXPECT_EQ(be(bytes, 13, 8), static_cast<uint64_t>(firstKey));
    EXPECT_EQ(be(bytes, 21, 4), 0u);
    EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.begin() + 188, [](uint8_t b) { return b == 0; }));
    // The next packet is the writer's own: a counter, time or PES packet.
    EXPECT_EQ(bytes[188], 0x47);
  }
  // The first file starts as a recording does: counter, time, PAT, PMT, PES.
  const std::vector<uint8_t> first = zelmedia::readBytes(files[0]);
  EXPECT_EQ(be(first, 188 + 1, 2), 0x1FFFu);
  EXPECT_EQ(first[188 + 4], 0);
  EXPECT_EQ(be(first, 2 * 188 + 1, 2), 0x1FFFu);
  EXPECT_EQ(first[2 * 188 + 4], 1);
  EXPECT_EQ(std::string(first.begin() + 2 * 188 + 15, first.begin() + 2 * 188 + 19), "XFIT");
  EXPECT_EQ(be(first, 3 * 188 + 1, 2), 0x4000u);
  EXPECT_EQ(be(first, 4 * 188 + 1, 2), 0x4042u);
  EXPECT_EQ(be(first, 5 * 188 + 1, 2), 0x4045u);
}

TEST(MuxSplit, AStreamThatSendsItsSpsOnceIsCutBeforeTheMp4SizeLimit) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  // One 1 MiB "slice" shared by every frame; only the counters move 2 GiB.
  constexpr int kFrame = 1 << 20;
  auto video = newQueue(10000, kFrame + (1 << 16));
  Source real;
  demuxTs(zelmedia::fixtureDir() / "av.ts", &real);
  // The parameter sets once, from the real stream.
  ESBufferFrame f;
  while (real.video->PeekFrontInfo(&f) >= 0 && f.Kind() != ESBufferFrame::kKindParameterSet) real.video->PopFront();
  ASSERT_GE(real.video->PeekFrontInfo(&f), 0);
  pushFrame(video.get(), kParamFrame, 0, 0, real.video->FrontData(), real.video->FrontLength());
  std::vector<uint8_t> slice(kFrame, 0xAB);
  slice[0] = slice[1] = slice[2] = 0;
  slice[3] = 1;
  slice[4] = 0x65;
  pushFrame(video.get(), ESBufferFrame::kKeyFrame, 0, 0, slice);
  // Every following frame shares the key frame's bytes.
  const ESBufferFrame keyFrame = *video->Tail();
  RecordingMuxListener listener;
  MP4StreamMux mux(&listener);
  MediaInfo info;
  info.videoCodec = kCodecH264;
  mux.SetInputQueues(video.get(), nullptr);
  mux.ConfigureMedia(info);
  SystemBuffer sink;
  ASSERT_TRUE(sink.Allocate(4 << 20));
  mux.SetSink(&sink);
  mux.inputEnded = false;
  int64_t pts = 0;
  int result = Mux::kWait;
  int queued = 1;
  std::vector<uint8_t> header;
  for (int guard = 0; guard < 100000 && result != Mux::kSplit; ++guard) {
    // Keep a few frames queued, a key frame every 25.
    while (video->Size() < 8) {
      ESBufferFrame next = keyFrame;
      pts += 3600;
      next.pts = next.dts = pts;
      next.SetKeyFrame(queued % 25 == 0);
      ++queued;
      ASSERT_TRUE(video->PushFrame(next));
    }
    result = mux.Process();
    if (header.empty()) {
      header.resize(48);
      ASSERT_FALSE(sink.Peek(0, 48, header.data()).has_value());
    }
    drainSink(&sink, nullptr);
  }
  ASSERT_EQ(result, Mux::kSplit);
  const int64_t bytes = mux.writer().FileBytes();
  std::printf("SPS once: split requested at %lld file bytes (limit %lld), next frame key %d\n",
              static_cast<long long>(bytes), static_cast<long long>(MP4Writer::kFileLimit),
              video->Front()->IsKeyFrame() ? 1 : 0);
  EXPECT_LT(bytes, MP4Writer::kFileLimit);
  // Cut at the key frame before the limit: less than one group of 25 MiB
  // (plus the frame in work) away from it.
  EXPECT_GT(bytes, MP4Writer::kFileLimit - 27LL * kFrame);
  ESBufferFrame front;
  ASSERT_GE(video->PeekFrontInfo(&front), 0);
  EXPECT_TRUE(front.IsKeyFrame());
  // The moov written at the end of a sparse file of that size keeps 32-bit
  // offsets below the limit.
  zeltest::ScopedTempDir temp;
  const std::filesystem::path file = temp.path() / "big.mp4";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 48);
  std::filesystem::resize_file(file, static_cast<uintmax_t>(bytes));
  EXPECT_EQ(mux.Stop(false), 0);
  ASSERT_TRUE(mux.Finalize(file.string()));
  EXPECT_GT(std::filesystem::file_size(file), static_cast<uintmax_t>(bytes));
  const std::string tree = zelmedia::runCommand("AtomicParsley " + zelmedia::quote(file) + " -T 2>&1");
  EXPECT_NE(tree.find("Atom moov"), std::string::npos) << tree;
}

}  // namespace
}  // namespace vmedia::player
