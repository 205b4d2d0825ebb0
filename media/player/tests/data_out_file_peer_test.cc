// The file data out on real muxers and the real AsyncFile: how a recording
// address becomes a path and a format, what is refused before anything is
// created, the split names, and recordings of a demultiplexed H.264 + AAC
// stream that ffmpeg must read back as a copy of the source.
#include "media/player/data_out_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "media/formats/tests/mux_support.h"
#include "media/formats/ts_writer.h"
#include "tests/support/private_mount.h"

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;
using test::Source;

struct Listener : DataOut::StatusListener {
  void OnDataOutFinished(int32_t, int32_t, int32_t code) override { finished.push_back(code); }
  void OnRecordDuration(int32_t, int32_t, int64_t value) override { durationMs = value; }
  void OnDataOutEvent(int32_t, int32_t, const std::string& closed, const std::string& next) override {
    events.push_back({closed, next});
  }
  std::vector<int32_t> finished;
  std::vector<std::pair<std::string, std::string>> events;
  int64_t durationMs = -1;
};

std::shared_ptr<ESBufferQueue> borrow(const std::unique_ptr<ESBufferQueue>& q) {
  return std::shared_ptr<ESBufferQueue>(q.get(), [](ESBufferQueue*) {});
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::absolute("data-out-file") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(DataOutFile, FormatComesFromTheFileNameOnly) {
  const struct {
    const char* uri;
    int32_t format;
  } kRows[] = {
      {"file://D:/rec/cam.mp4", 1},
      {"D:/rec/cam.avi", 8},
      {"D:/rec/cam.ts", 0},
      {"D:/rec/x.alaw", 3},
      {"", -2},
      {"file:///r/x.mpg", 0},
      {"file:///r/x.ts-old/cam.mp4", 1},
      {"file:///r/cam.mp4s/x.avi", 8},
      {"file:///r/x.ts-old/cam", -1},
      {"file:///r/cam.a", 6},
      {"file:///r/cam.v", 6},
      {"file:///r/cam.abc", -1},
      {"file:///r/v.1/cam.vid", -1},
  };
  for (const auto& row : kRows) EXPECT_EQ(DataOut::FormatFromUri(row.uri), row.format) << row.uri;
  EXPECT_EQ(DataOut::PathFromUri("file://D:/rec/cam.mp4"), "D:/rec/cam.mp4");
}

TEST(DataOutFile, SplitNamesKeepTheFolderAndTheFirstBase) {
  EXPECT_EQ(DataOutFile::SplitUri("file:///r/cam.mp4", 1), "file:///r/cam-1.mp4");
  EXPECT_EQ(DataOutFile::SplitUri("file:///r/cam.mp4", 2), "file:///r/cam-2.mp4");
  EXPECT_EQ(DataOutFile::SplitUri("file:///r/v1.2/cam", 1), "file:///r/v1.2/cam-1");
  EXPECT_EQ(DataOutFile::SplitUri("file:///r/my-cam.ts", 12), "file:///r/my-cam-12.ts");
}

TEST(DataOutFile, RefusedAddressesCreateNothing) {
  const fs::path dir = scratch("refused");
  const std::string base = "file://" + dir.string();
  const std::string kRefused[] = {
      dir.string() + "/plain.mp4",  // no scheme
      "file://",
      base + "/../up.mp4",
      base + "/a/../b.mp4",
      base + std::string("/nul\0.mp4", 9),
      base + "/tab\t.mp4",
      "http://host/x.mp4",
  };
  for (const auto& uri : kRefused) EXPECT_EQ(DataOutFile::Create(uri, -1), nullptr) << uri;
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_NE(DataOutFile::Create(base + "/..x.mp4", -1), nullptr);  // a name, not a climb
}

TEST(DataOutFile, WhatIsNotARegularFileIsRefusedAtStart) {
  const fs::path dir = scratch("special");
  const fs::path target = dir / "keep.bin";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, dir / "link.mp4");
  fs::create_directory(dir / "folder.mp4");
  ASSERT_EQ(mkfifo((dir / "fifo.ts").c_str(), 0644), 0);
  for (const char* name : {"link.mp4", "folder.mp4", "fifo.ts", "missing/x.mp4"}) {
    Listener listener;
    auto out = DataOutFile::Create("file://" + (dir / name).string(), -1);
    ASSERT_NE(out, nullptr);
    out->SetListener(&listener);
    EXPECT_EQ(out->Start(), -2) << name;
    EXPECT_EQ(listener.finished, std::vector<int32_t>{vutil::kErrRecordFileOpen}) << name;
    out->Step();
    out->Close(false);
    EXPECT_EQ(listener.finished.size(), 1u) << name;
  }
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Steps the data out until it reports its end; the input is all queued.
void runToEnd(DataOut* out, Listener* listener) {
  out->SetInputEnd();
  for (int i = 0; i < 200000 && listener->finished.empty(); ++i) {
    out->Step();
    if (i % 64 == 63) usleep(100);
  }
}

TEST(DataOutFile, RecordsAContiguousCopyOfTheSource) {
  const fs::path source = zelmedia::fixtureDir() / "av.ts";
  // Decoded, since the containers store the same frames differently.
  const auto videoHashes = test::frameHashes(source, "v", false);
  const auto audioHashes = test::frameHashes(source, "a", true, "-bsf:a aac_adtstoasc");
  ASSERT_FALSE(videoHashes.empty());
  for (const char* extension : {".mp4", ".ts", ".avi"}) {
    Source s;
    test::demuxTs(source, &s);
    const fs::path dir = scratch(std::string("copy") + extension);
    const fs::path file = dir / (std::string("cam") + extension);
    Listener listener;
    auto out = DataOutFile::Create("file://" + file.string(), -1);
    ASSERT_NE(out, nullptr);
    out->SetListener(&listener);
    out->ApplyMediaInfo(s.info);
    out->SetInputQueues(-1, borrow(s.video), borrow(s.audio));
    ASSERT_EQ(out->Start(), 0);
    runToEnd(out.get(), &listener);
    ASSERT_EQ(listener.finished, std::vector<int32_t>{1}) << extension;
    EXPECT_EQ(test::ffmpegComplaints(file), "") << extension;
    const auto v = test::frameHashes(file, "v", false);
    ASSERT_FALSE(v.empty()) << extension;
    const auto at = std::search(videoHashes.begin(), videoHashes.end(), v.begin(), v.end());
    EXPECT_NE(at, videoHashes.end()) << extension << ": video is not a run of the source's";
    // Copied, with ADTS headers taken off where a container keeps them: a
    // decode would differ, since the AAC decoder's noise generator starts
    // with the first frame it sees.
    const auto a = test::frameHashes(file, "a", true, "-bsf:a aac_adtstoasc");
    EXPECT_FALSE(a.empty()) << extension;
    EXPECT_NE(std::search(audioHashes.begin(), audioHashes.end(), a.begin(), a.end()), audioHashes.end())
        << extension << ": audio is not a run of the source's";
    if (std::string(extension) == ".ts") {
      const auto head = zelmedia::readBytes(file);
      ASSERT_GE(head.size(), 188u);
      EXPECT_EQ(head[0], 0x47);
      EXPECT_TRUE(std::any_of(head.begin() + 3, head.begin() + 25, [](uint8_t b) { return b != 0; }))
          << "the placeholder was never replaced";
    }
    EXPECT_GT(listener.durationMs, 0) << extension;
  }
}

// Moves video frames from one queue to another up to the key frame (or the
// parameter sets before it) that begins the next group of pictures, or audio
// frames up to pts `until`. Returns the pts where it stopped (-1 at the end).
int64_t feed(ESBufferQueue* from, ESBufferQueue* to, bool video, int64_t until) {
  bool groupBegun = false;
  while (from->Size() > 0) {
    ESBufferFrame info;
    from->PeekFrontInfo(&info);
    const bool key = (info.flags & ESBufferFrame::kKeyFrame) != 0;
    if (video && groupBegun && key) return info.pts;
    if (video && key && info.Kind() == ESBufferFrame::kKindMedia) groupBegun = true;
    if (!video && info.pts >= until && until >= 0) return info.pts;
    std::vector<uint8_t> bytes(from->FrontData(), from->FrontData() + from->FrontLength());
    test::pushFrame(to, info.flags, info.pts, info.dts, bytes.data(), static_cast<int>(bytes.size()), info.extra);
    from->PopFront();
  }
  return -1;
}

TEST(DataOutFile, SplitsAnnounceEachFileAndAFailedSplitKeepsThePrevious) {
  Source s;
  test::demuxTs(zelmedia::fixtureDir() / "av.ts", &s);
  Source in;
  in.video->SetCodecId(s.video->CodecId());
  in.audio->SetCodecId(s.audio->CodecId());
  in.video->SetClockRate(s.video->ClockRate());
  in.audio->SetClockRate(s.audio->ClockRate());
  const fs::path dir = scratch("split");
  fs::create_directory(dir / "cam-2.mp4");  // the second split cannot open
  Listener listener;
  const std::string first = "file://" + (dir / "cam.mp4").string();
  auto out = DataOutFile::Create(first, -1);
  out->SetListener(&listener);
  out->ApplyMediaInfo(s.info);
  out->SetInputQueues(-1, borrow(in.video), borrow(in.audio));
  ASSERT_EQ(out->Start(), 0);
  for (int split = 0; split < 2; ++split) {
    // One group of pictures per file, with the audio beside it.
    const int64_t next = feed(s.video.get(), in.video.get(), true, -1);
    ASSERT_GE(next, 0);
    feed(s.audio.get(), in.audio.get(), false, next);
    for (int i = 0; i < 40; ++i) out->Step();
    out->OnSplitRequired();
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {first, "file://" + (dir / "cam-1.mp4").string()},
      {"file://" + (dir / "cam-1.mp4").string(), "file://" + (dir / "cam-2.mp4").string()}};
  EXPECT_EQ(listener.events, expected);
  EXPECT_EQ(listener.finished, std::vector<int32_t>{vutil::kErrMuxOutput});
  out->Step();
  out->Close(false);
  EXPECT_EQ(listener.finished.size(), 1u);
  for (const char* name : {"cam.mp4", "cam-1.mp4"}) {
    EXPECT_EQ(test::ffmpegComplaints(dir / name), "") << name;
    EXPECT_FALSE(test::frameHashes(dir / name, "v", false).empty()) << name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "cam-2.mp4"));
}

TEST(DataOutFile, TooShortRemovesOnlyItsOwnFile) {
  const fs::path dir = scratch("short");
  const fs::path file = dir / "cam.mp4";
  {
    // No video at all: too short, and the file it made is gone.
    Listener listener;
    auto out = DataOutFile::Create("file://" + file.string(), -1);
    out->SetListener(&listener);
    ASSERT_EQ(out->Start(), 0);
    runToEnd(out.get(), &listener);
    EXPECT_EQ(listener.finished, std::vector<int32_t>{vutil::kErrRecordingTooShort});
    EXPECT_FALSE(fs::exists(file));
  }
  {
    // Our file was replaced meanwhile: the stranger stays.
    Listener listener;
    auto out = DataOutFile::Create("file://" + file.string(), -1);
    out->SetListener(&listener);
    ASSERT_EQ(out->Start(), 0);
    fs::remove(file);
    std::ofstream(file) << "someone else";
    EXPECT_EQ(out->Close(false), -2);
    EXPECT_EQ(out->muxResult(), vutil::kErrRecordingTooShort);
    EXPECT_TRUE(fs::exists(file));
  }
}

// A 4 MiB tmpfs in a private mount namespace, filled while recording.
TEST(DataOutFile, AFullDiskKeepsWhatWasWritten) {
  const fs::path source = zelmedia::fixtureDir() / "av.ts";
  const auto videoHashes = test::frameHashes(source, "v", false);
  const fs::path dir = scratch("full");
  const std::string report = zeltest::runInChildProcess([&]() -> std::string {
    if (std::string r = zeltest::mountPrivateTmpfs(dir.string(), "4m"); !r.empty()) return r;
    // Nearly fill the disk, so the recording hits the limit part-way.
    {
      std::ofstream filler(dir / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 62 && filler; ++i) filler << block;
    }
    if (fs::exists(dir / "missing")) return "folder exists";
    {
      Listener listener;
      auto out = DataOutFile::Create("file://" + (dir / "missing" / "cam.mp4").string(), -1);
      out->SetListener(&listener);
      if (out->Start() != -2 || listener.finished != std::vector<int32_t>{vutil::kErrRecordFileOpen}) {
        return "missing folder not refused once";
      }
      if (fs::exists(dir / "missing")) return "folder was created";
    }
    std::string failures;
    for (const char* extension : {".mp4", ".ts", ".avi"}) {
      Source s;
      test::demuxTs(source, &s);
      const fs::path file = dir / (std::string("cam") + extension);
      Listener listener;
      auto out = DataOutFile::Create("file://" + file.string(), -1);
      out->SetListener(&listener);
      out->ApplyMediaInfo(s.info);
      out->SetInputQueues(-1, borrow(s.video), borrow(s.audio));
      if (out->Start() != 0) return std::string("start failed ") + extension;
      runToEnd(out.get(), &listener);
      if (listener.finished != std::vector<int32_t>{vutil::AsyncFile::kDiskFull}) {
        failures += std::string(extension) + ": end codes " + std::to_string(listener.finished.size()) + " first " +
                    (listener.finished.empty() ? "none" : std::to_string(listener.finished[0])) + "\n";
        continue;
      }
      const auto v = test::frameHashes(file, "v", false);
      if (v.empty() || std::search(videoHashes.begin(), videoHashes.end(), v.begin(), v.end()) == videoHashes.end() ||
          v.front() != videoHashes.front()) {
        failures += std::string(extension) + ": not a prefix of the source (" + std::to_string(v.size()) + ")\n";
      }
      if (const std::string complaints = test::ffmpegComplaints(file); !complaints.empty()) {
        failures += std::string(extension) + ": " + complaints;
      }
      fs::remove(file);
    }
    return failures;
  });
  ASSERT_EQ(report, "");
}

// A muxer that filled its sink may sleep until a quarter of it is free
// again, when the consumer's piece wakes it; stepping for every few bytes
// freed is what it must not do. Without a wake semaphore nothing would wake
// it, so there any free byte counts.
TEST(DataOutFile, AFullSinkSleepsUntilAWorthwhileShareIsFree) {
  constexpr int kSink = 64 * 1024;
  const int quarter = kSink / DataOut::kSinkLowWaterShare;
  for (const bool woken : {true, false}) {
    SCOPED_TRACE(woken ? "with a wake semaphore" : "without one");
    Source s;
    test::demuxTs(zelmedia::fixtureDir() / "av.ts", &s);
    DataOut out("file:///unused/cam.ts", -1);
    Listener listener;
    out.SetListener(&listener);
    auto sink = std::make_shared<SystemBuffer>();
    ASSERT_TRUE(sink->Allocate(kSink));
    out.SetSink(sink);
    if (woken) out.SetWakeSemaphore(std::make_shared<vutil::threads::Semaphore>());
    out.ApplyMediaInfo(s.info);
    out.SetInputQueues(-1, borrow(s.video), borrow(s.audio));
    ASSERT_EQ(out.Start(), 0);
    out.Step();
    ASSERT_GT(s.video->Size(), 0) << "the source must outlast the sink";
    ASSERT_LT(sink->FreeSpace(), TSWriter::kPacket);
    ASSERT_GT(sink->FreeSpace(), 0);
    EXPECT_EQ(out.IsIdle(), woken);
    sink->Consume(quarter / 2);
    EXPECT_EQ(out.IsIdle(), woken) << "a few bytes free";
    sink->Consume(quarter);
    EXPECT_FALSE(out.IsIdle()) << "a quarter free";
    // The end: the muxer drains its queues, then the engine may sleep
    // until the consumer has emptied the sink, and reports the end then.
    out.SetInputEnd();
    for (int i = 0; i < 100000 && (s.video->Size() > 0 || s.audio->Size() > 0); ++i) {
      sink->Consume(sink->Size());
      out.Step();
    }
    ASSERT_GT(sink->Size(), 0);
    EXPECT_EQ(out.IsIdle(), woken) << "only the sink's bytes are left";
    EXPECT_TRUE(listener.finished.empty());
    sink->Consume(sink->Size());
    EXPECT_FALSE(out.IsIdle()) << "the end is due";
    out.Step();
    EXPECT_EQ(listener.finished, std::vector<int32_t>{1});
    EXPECT_TRUE(out.IsIdle());
  }
}

}  // namespace
}  // namespace vmedia::player
