// Snapshots of a playing program (message 24, the render manager's
// snapshots), the series naming rule, the task's file handling on a small
// tmpfs, and multi-snapshot series installed through the engine's seam.
// Pictures come from ffmpeg's decode of a testsrc2 fixture and the images
// are read back by ffprobe, tiffinfo and ffmpeg's psnr filter.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "foundation/thread_pool.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/snapshot_task.h"
#include "media/player/tests/stage_doubles.h"
#include "tests/support/private_mount.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;
using test::EngineFixture;
using zelmedia::quote;
using zelmedia::runCommand;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr size_t kPictureBytes = kW * kH * 3 / 2;
constexpr int64_t kHandle = 7001;

std::string fixture() { return (zelmedia::fixtureDir() / "h264_320x240_25.h264").string(); }

// ffmpeg's decode of the fixture, every picture as planar 4:2:0.
const std::string& decodedPictures() {
  static const std::string bytes =
      runCommand("ffmpeg -nostdin -v error -i " + quote(fixture()) + " -f rawvideo -pix_fmt yuv420p -");
  return bytes;
}

// Picture n of the fixture into the next slot of queue, as the decode stage
// leaves it.
void pushPicture(FrameQueue& queue, int n, bool key = true) {
  ASSERT_GE(decodedPictures().size(), (n + 1) * kPictureBytes);
  Frame* f = queue.PeekWritable();
  ASSERT_NE(f, nullptr);
  av_frame_unref(f->avFrame);
  f->avFrame->format = AV_PIX_FMT_YUV420P;
  f->avFrame->width = kW;
  f->avFrame->height = kH;
  ASSERT_EQ(av_frame_get_buffer(f->avFrame, 64), 0);
  const auto* src = reinterpret_cast<const uint8_t*>(decodedPictures().data()) + n * kPictureBytes;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? kW : kW / 2;
    const int h = plane == 0 ? kH : kH / 2;
    for (int y = 0; y < h; ++y) std::memcpy(f->Data(plane) + y * f->LineSize(plane), src + y * w, w);
    src += w * h;
  }
  f->format = 10;
  f->clockRate = 1000;
  f->SetPts(n * 40);
  f->keyFrame = key;
  f->ready = true;
  queue.Push();
}

// PSNR of image against ffmpeg's own picture n of the fixture, in dB
// (1000 for identical pictures).
double psnrAgainstFrame(const fs::path& image, int n) {
  const std::string command = "ffmpeg -nostdin -v info -i " + quote(image) + " -i " + quote(fixture()) +
                              " -lavfi \"[1:v]select=eq(n\\," + std::to_string(n) +
                              "),format=rgb24[ref];[0:v]format=rgb24[img];[img][ref]psnr\" -frames:v 1 -f null - 2>&1";
  const std::string log = runCommand(command);
  std::smatch m;
  if (std::regex_search(log, m, std::regex("average:(inf|[0-9.]+)"))) {
    return m[1] == "inf" ? 1000.0 : std::stod(m[1]);
  }
  ADD_FAILURE() << log;
  return 0;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class SnapshotFixture : public EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_FALSE(zelmedia::fixtureDir().empty());
    engine_->SetWakeSemaphore(wake_);
    PlayInstance(1, 1, {{0, kHandle}});
    program_ = AddProgram(1, 0);
    ASSERT_NE(program_, nullptr);
    ASSERT_EQ(program_->renderHandle, kHandle);
    Take();
  }
  FrameQueue& Frames() { return *program_->GetFrameQueue(false, false); }
  std::string Path(const std::string& name) { return (dir_.path() / name).string(); }
  // Steps the engine until the journal holds count lines beginning with
  // prefix (20 s of real time at most); all lines so far. It does not sleep
  // on the engine's wake semaphore: that keeps no count, so a pool task
  // that posted between two steps would leave the wait to its time-out,
  // which on a test's manual clock never comes.
  std::vector<std::string> StepUntil(size_t count, const std::string& prefix = "snapshot") {
    zeltest::waitFor(
        [&] {
          engine_->Step();
          for (auto& line : Take()) seen_.push_back(std::move(line));
          size_t n = 0;
          for (const auto& line : seen_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
          return n >= count;
        },
        20000);
    return std::exchange(seen_, {});
  }
  static std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  zeltest::ScopedTempDir dir_;
  std::shared_ptr<vutil::threads::Semaphore> wake_ = std::make_shared<vutil::threads::Semaphore>();
  MediaProgram* program_ = nullptr;
  std::vector<std::string> seen_;
};

const std::string kId = " {1,0,7001}";

TEST_F(SnapshotFixture, NoFrameYetAnswersAtOnceAndStartsNoTask) {
  const std::string path = Path("none.png");
  ASSERT_TRUE(engine_->SnapshotNow({0, 3, 2, path}, kHandle, 1));
  engine_->Step();
  EXPECT_EQ(Only(Take(), "snapshot"), (std::vector<std::string>{"snapshot {0,-600801,0," + path + "}" + kId}));
  EXPECT_TRUE(Instance(1)->runningTasks.empty());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SnapshotFixture, CurrentFrameInEveryFormatReadsBack) {
  pushPicture(Frames(), 3);
  struct Row {
    int32_t type, format, quality;
    const char* name;
    double minPsnr;
  };
  // JPEG at quality 2 (100) and PNG are compared with ffmpeg's picture;
  // the others are checked by their readers.
  const Row rows[] = {{0, 3, 2, "now.png", 45},
                      {4, 0, 2, "alt.jpg", 30},
                      {0, 2, 0, "now.bmp", 45},
                      {0, 4, 0, "now.tiff", 45},
                      {0, 1, 0, "now.raw", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Path(row.name);
    ASSERT_TRUE(engine_->SnapshotNow({row.type, row.format, row.quality, path}, kHandle, 1));
    const auto lines = Only(StepUntil(2), "snapshot");
    const std::string type = std::to_string(row.type);
    EXPECT_EQ(lines, (std::vector<std::string>{"snapshot {1,0," + type + "," + path + "}" + kId,
                                               "snapshot {0,0," + type + "," + path + "}" + kId}));
    EXPECT_TRUE(Instance(1)->runningTasks.empty());
    if (row.format == 1) {
      EXPECT_EQ(fs::file_size(path), kPictureBytes);
      EXPECT_TRUE(zelmedia::readBytes(path) == std::vector<uint8_t>(decodedPictures().begin() + 3 * kPictureBytes,
                                                                    decodedPictures().begin() + 4 * kPictureBytes));
      continue;
    }
    EXPECT_EQ(trim(zelmedia::probe(path, "stream=width,height")), "320,240");
    const double psnr = psnrAgainstFrame(path, 3);
    std::printf("%s: %.1f dB against ffmpeg's picture, %ju bytes\n", row.name, psnr,
                static_cast<uintmax_t>(fs::file_size(path)));
    EXPECT_GE(psnr, row.minPsnr);
    if (row.format == 4) {
      const std::string info = runCommand("tiffinfo " + quote(path) + " 2>&1");
      EXPECT_EQ(info.find("Error"), std::string::npos) << info;
      EXPECT_NE(info.find("Image Width: 320 Image Length: 240"), std::string::npos) << info;
    }
  }
}

// A live render that keeps up leaves the queue empty: the picture it showed
// last is still the frame shown now, and it must be what the snapshot takes,
// while the queue still counts no frame and leaves a slot for every one the
// render had room for before.
TEST_F(SnapshotFixture, CurrentFrameIsTheShownOneAfterTheRenderDrainedTheQueue) {
  FrameQueue& frames = *program_->GetFrameQueue(false, true);
  pushPicture(frames, 2);
  pushPicture(frames, 5);
  frames.Next();
  frames.Next();
  ASSERT_EQ(frames.Size(), 0);
  const std::string path = Path("shown.png");
  ASSERT_TRUE(engine_->SnapshotNow({0, 3, 2, path}, kHandle, 1));
  EXPECT_EQ(Only(StepUntil(2), "snapshot"),
            (std::vector<std::string>{"snapshot {1,0,0," + path + "}" + kId, "snapshot {0,0,0," + path + "}" + kId}));
  EXPECT_GE(psnrAgainstFrame(path, 5), 45);
  int32_t room = 0;
  while (frames.PeekWritable() != nullptr) {
    pushPicture(frames, room);
    ++room;
  }
  EXPECT_EQ(room, program_->frameQueueSize - 1);
}

TEST_F(SnapshotFixture, NextAndFirstFrameRequestsWaitForTheirFrame) {
  pushPicture(Frames(), 2);
  const std::string next = Path("next.png");
  const std::string first1 = Path("first1.png");
  const std::string first2 = Path("first2.png");
  ASSERT_TRUE(engine_->SnapshotNow({1, 3, 2, next}, kHandle, 1));
  ASSERT_TRUE(engine_->SnapshotNow({2, 3, 2, first1}, kHandle, 1));
  ASSERT_TRUE(engine_->SnapshotNow({2, 3, 2, first2}, kHandle, 1));
  engine_->Step();
  EXPECT_EQ(Only(Take(), "snapshot"), std::vector<std::string>{}) << "no immediate report for types 1 and 2";
  EXPECT_EQ(Instance(1)->pendingTasks.size(), 1u);
  // The decoder's next picture serves both.
  pushPicture(Frames(), 5);
  engine_->OnDecodedFrame(1, 0, 0, Frames().PeekLast());
  const auto lines = Only(StepUntil(2), "snapshot");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "snapshot {0,0,1," + next + "}" + kId), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "snapshot {0,0,2," + first2 + "}" + kId), lines.end());
  EXPECT_FALSE(fs::exists(first1)) << "a later first-frame request replaces the armed one";
  EXPECT_GE(psnrAgainstFrame(next, 5), 45);
  EXPECT_GE(psnrAgainstFrame(first2, 5), 45);
  EXPECT_TRUE(Instance(1)->pendingTasks.empty());
  EXPECT_TRUE(Instance(1)->runningTasks.empty());
}

TEST_F(SnapshotFixture, RenderManagerSnapshotReportsTwiceAndOtherTypesNothing) {
  const std::string path = Path("render.jpg");
  ASSERT_TRUE(engine_->SnapshotNow({8, 0, 0, path}, kHandle, 1));
  for (int32_t type : {3, 5, 9, -1}) ASSERT_TRUE(engine_->SnapshotNow({type, 0, 0, path}, kHandle, 1));
  engine_->Step();
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"render snapshot 7001 " + path + " 8", "snapshot {1,0,8," + path + "}" + kId}));
  renders_.notifySnapshotFinished(kHandle, false, path, render::kSnapshotByRenderManager);
  renders_.notifySnapshotFinished(kHandle, true, path, render::kSnapshotByRenderManager);
  engine_->Step();
  EXPECT_EQ(Take(), (std::vector<std::string>{"snapshot {0,-600801,8," + path + "}" + kId,
                                              "snapshot {0,0,8," + path + "}" + kId}));
}

TEST_F(SnapshotFixture, RefusedCallerPathsCreateNothing) {
  pushPicture(Frames(), 1);
  for (const std::string& path : {std::string(), Path("a/../b.png"), Path("bad\nname.png"), Path("..")}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(engine_->SnapshotNow({0, 3, 2, path}, kHandle, 1));
    engine_->Step();
    EXPECT_EQ(Only(Take(), "snapshot"), (std::vector<std::string>{"snapshot {0,-600801,0," + path + "}" + kId}));
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// ---- naming ----

TEST(SnapshotNaming, FolderModesNamingModesAndExtensions) {
  zeltest::ScopedTempDir dir;
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-04 05:06:07.089012 UTC.
  vutil::ManualClock clock;
  clock.SetSystemTicks100ns((1772600767LL * 1000000 + 89012) * 10);
  vutil::ScopedClockOverride scope(clock);
  const std::string base = dir.path().string() + "/";
  struct Row {
    int32_t folderMode, namingMode, format;
    bool ok;
    const char* prefix;
    std::string expected;
    const char* folder;
  };
  const Row rows[] = {
      {2, 2, 3, true, "cam", base + "Img_OK/cam_2026-03-04_05-06-07_089_012.png", "Img_OK"},
      {3, 3, 0, false, "", base + "Img_NG/_20260304050607089.jpg", "Img_NG"},
      {1, 0, 4, true, "p", base + "Img_ALL/OK/p_1772600767089012.tiff", "Img_ALL/OK"},
      {1, 5, 2, false, "p", base + "Img_ALL/NG/p_2026-03-04_05-06-07_089_012.bmp", "Img_ALL/NG"},
      {0, 3, 1, true, "x", base + "x_20260304050607089.raw", nullptr},
      {9, 3, 7, true, "x", base + "x_20260304050607089", nullptr},
  };
  for (const Row& row : rows) {
    SnapshotParam p;
    p.baseFolder = base;
    p.folderMode = row.folderMode;
    p.namingMode = row.namingMode;
    p.imageFormat = row.format;
    p.namePrefix = row.prefix;
    EXPECT_EQ(makeSnapshotPath(p, row.ok), row.expected);
    if (row.folder != nullptr) {
      EXPECT_TRUE(fs::is_directory(base + row.folder)) << row.folder;
    }
  }
  // An unknown folder mode and a base without a separator: the prefix is
  // glued to the folder's name.
  SnapshotParam glued;
  glued.baseFolder = dir.path().string() + "/shots";
  glued.folderMode = 4;
  glued.namingMode = 3;
  glued.namePrefix = "cam";
  EXPECT_EQ(makeSnapshotPath(glued, true), dir.path().string() + "/shotscam_20260304050607089.jpg");
  unsetenv("TZ");
  tzset();
}

TEST(SnapshotNaming, CounterRunsOnAcrossEngines) {
  SnapshotParam p;
  p.baseFolder = "/tmp/";
  p.namingMode = 1;
  p.imageFormat = 3;
  auto number = [](const std::string& path) { return std::stoul(path.substr(path.rfind('_') + 1)); };
  // The counter is the process's: whatever ran before, each name is one on.
  const unsigned long first = number(makeSnapshotPath(p, true));
  EXPECT_GE(first, 2u);
  EXPECT_EQ(number(makeSnapshotPath(p, true)), first + 1);
  EXPECT_EQ(number(makeSnapshotPath(p, false)), first + 2);
}

TEST(SnapshotNaming, RefusedPrefixesAndFoldersCreateNothing) {
  zeltest::ScopedTempDir dir;
  const std::string base = dir.path().string() + "/";
  struct Row {
    std::string base, prefix;
  };
  const Row rows[] = {{base, "a/b"},           {base, "a\\b"}, {base, "tab\there"},
                      {base + "x/../y/", "p"}, {"", "p"},      {base + "nl\n/", "p"}};
  for (const Row& row : rows) {
    SnapshotParam p;
    p.baseFolder = row.base;
    p.namePrefix = row.prefix;
    p.folderMode = 1;
    EXPECT_EQ(makeSnapshotPath(p, true), "") << row.base << " " << row.prefix;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Runs one task to its end on pool (the media pool by default); its result.
SnapshotStatus runTask(std::shared_ptr<SnapshotTask> task,
                       vutil::threads::ThreadPool& pool = vutil::threads::ThreadPool::Instance()) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  SnapshotStatus result;
  task->SetCompletion([&](const SnapshotStatus& s, uint32_t) {
    std::lock_guard<std::mutex> lock(m);
    result = s;
    done = true;
    cv.notify_all();
  });
  EXPECT_EQ(pool.Push(task), 0);
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
  return result;
}

std::shared_ptr<Frame> picture(int n) {
  FrameQueue queue(2);
  pushPicture(queue, n);
  return copySnapshotFrame(queue.PeekKept());
}

TEST(SnapshotTasks, TwoSeriesImagesNamedAlikeGetTwoFiles) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir dir;
  const std::string path = (dir.path() / "same.png").string();
  for (const std::string& expected :
       {path, (dir.path() / "same_1.png").string(), (dir.path() / "same_2.png").string()}) {
    auto task = std::make_shared<SnapshotTask>(SnapshotRequest{3, 3, 3, path}, MediaID{1, 0, 0});
    task->SetExclusive(true);
    task->SetFrame(picture(1));
    const SnapshotStatus s = runTask(task);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.path, expected);
    EXPECT_TRUE(fs::exists(expected));
  }
}

// ---- faults on a small disk ----

TEST(SnapshotTasks, DiskFaultsOnASmallTmpfs) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  ASSERT_GE(decodedPictures().size(), 2 * kPictureBytes);
  zeltest::ScopedTempDir dir;
  const std::string report = zeltest::runInChildProcess([&]() -> std::string {
    const std::string root = dir.path().string();
    if (std::string why = zeltest::mountPrivateTmpfs(root, "4m"); !why.empty()) return why;
    // The forked child has none of the media pool's workers: its own pool.
    vutil::threads::ThreadPool pool(1, 10);
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
    };
    // A folder that does not exist: a write error, never success.
    SnapshotStatus s = [&] {
      auto task = std::make_shared<SnapshotTask>(SnapshotRequest{0, 3, 2, root + "/missing/a.png"}, MediaID{});
      task->SetFrame(picture(0));
      return runTask(task, pool);
    }();
    check(s.code == vutil::kErrImageWrite, "missing folder gave " + std::to_string(s.code));
    // A nearly full disk: the raw picture (115 KiB) does not fit.
    {
      const std::string filler = root + "/filler";
      std::FILE* f = std::fopen(filler.c_str(), "wb");
      std::vector<char> block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
      truncate(filler.c_str(), static_cast<off_t>(fs::file_size(filler) - 32 * 1024));
      auto task = std::make_shared<SnapshotTask>(SnapshotRequest{0, 1, 0, root + "/full.raw"}, MediaID{});
      task->SetFrame(picture(0));
      s = runTask(task, pool);
      check(s.code == vutil::kErrImageDiskFull, "full disk gave " + std::to_string(s.code));
      check(!fs::exists(root + "/full.raw"), "a partial file was left");
      fs::remove(filler);
    }
    // A file already there survives a request that had nothing to write.
    {
      const std::string kept = root + "/kept.png";
      zelmedia::writeBytes(kept, {1, 2, 3});
      auto task = std::make_shared<SnapshotTask>(SnapshotRequest{0, 3, 2, kept}, MediaID{});
      s = runTask(task, pool);
      check(s.code == vutil::kErrMediaOperationFailed, "nothing to write gave " + std::to_string(s.code));
      check(fs::exists(kept) && fs::file_size(kept) == 3, "the existing file was touched");
    }
    // A symlink at the path is refused and its target left alone.
    {
      const std::string target = root + "/target";
      zelmedia::writeBytes(target, {9, 9});
      fs::create_symlink(target, root + "/link.png");
      auto task = std::make_shared<SnapshotTask>(SnapshotRequest{0, 3, 2, root + "/link.png"}, MediaID{});
      task->SetFrame(picture(0));
      s = runTask(task, pool);
      check(s.code == vutil::kErrImageWrite, "symlink gave " + std::to_string(s.code));
      check(fs::file_size(target) == 2 && fs::is_symlink(root + "/link.png"), "the symlink's target changed");
    }
    return failures;
  });
  if (report.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// ---- multi-snapshot series ----

class SeriesFixture : public SnapshotFixture {
 protected:
  std::unique_ptr<SnapshotParam> Param(int32_t mode, int32_t maxCount, int32_t folderMode = 0) {
    auto p = std::make_unique<SnapshotParam>();
    p->mode = mode;
    p->maxCount = maxCount;
    p->folderMode = folderMode;
    p->imageFormat = 3;
    p->namingMode = 1;
    p->namePrefix = "s";
    p->baseFolder = dir_.path().string() + "/";
    return p;
  }
  // A picture the render shows, in the render's order: decoded, taken from
  // the queue once on screen, then its presentation time reaches the engine.
  void Show(int n, bool key = true) {
    pushPicture(Frames(), n, key);
    Frames().Next();
    engine_->OnRenderPts(kHandle, n * 40);
  }
  size_t Files() {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

TEST_F(SeriesFixture, CountModesEndRight) {
  // Mode 1 ends with its last image taken; mode 2 once the frames are seen.
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(engine_->snapshot().InstallMultiSnapshot(1, Param(mode, 3), 0));
    for (int n = 0; n < 5; ++n) Show(n);
    const auto multi = Only(StepUntil(4, "multi"), "multi");
    // Three images, then one end report.
    ASSERT_EQ(multi.size(), 4u) << ::testing::PrintToString(multi);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(multi[i].rfind("multi {1,0,", 0), 0u) << multi[i];
    EXPECT_EQ(multi.back(), "multi {0,0,} {1,-1,0}");
    EXPECT_EQ(Instance(1)->snapshotParam, nullptr);
  }
  EXPECT_EQ(Files(), 6u);
}

TEST_F(SeriesFixture, TimedModeTakesImagesUntilItsEnd) {
  // The timer runs on a manual clock, ahead of the real one so that the
  // engine's earlier steps lie in its past.
  vutil::ManualClock clock;
  clock.AdvanceMs(vutil::steadyClockMs() + 1000);
  vutil::ScopedClockOverride scope(clock);
  auto p = Param(0, 0);
  p->endTimeMs = vutil::steadyClockMs() + 550;
  ASSERT_TRUE(engine_->snapshot().InstallMultiSnapshot(1, std::move(p), 100));
  // One new picture per tick: each tick takes one image.
  for (int n = 0; n < 4; ++n) {
    Show(n);
    clock.AdvanceMs(100);
    const auto multi = Only(StepUntil(1, "multi"), "multi");
    ASSERT_EQ(multi.size(), 1u) << n;
    EXPECT_EQ(multi[0].rfind("multi {1,0,", 0), 0u) << multi[0];
  }
  // The same picture again is not taken twice.
  clock.AdvanceMs(100);
  engine_->Step();
  EXPECT_EQ(Only(Take(), "multi"), std::vector<std::string>{});
  // Past its end the timer goes and the series ends.
  clock.AdvanceMs(100);
  engine_->Step();
  EXPECT_EQ(Only(Take(), "multi"), std::vector<std::string>{"multi {0,0,} {1,-1,0}"});
  EXPECT_EQ(Instance(1)->snapshotParam, nullptr);
  EXPECT_EQ(Files(), 4u);
  for (const auto& e : engine_->timers()) EXPECT_NE(e.kind, kTimerMultiSnapshot);
}

TEST_F(SeriesFixture, SixthImageInFlightIsIgnoredNotFailed) {
  auto p = Param(1, 0);
  p->frameInterval = 1;
  ASSERT_TRUE(engine_->snapshot().InstallMultiSnapshot(1, std::move(p), 0));
  MediaInstance* instance = Instance(1);
  // Five images due before any completion is handled.
  pushPicture(Frames(), 1);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(engine_->snapshot().SubmitMultiSnapshotFrame(instance, picture(i), {1, 0, 0}));
  EXPECT_FALSE(engine_->snapshot().SubmitMultiSnapshotFrame(instance, picture(5), {1, 0, 0}));
  EXPECT_NE(instance->snapshotParam, nullptr) << "an ignored image ends nothing";
  const auto multi = Only(StepUntil(5, "multi"), "multi");
  EXPECT_EQ(multi.size(), 5u);
  for (const auto& line : multi) EXPECT_EQ(line.rfind("multi {1,0,", 0), 0u) << line;
  EXPECT_EQ(Files(), 5u);
}

TEST_F(SeriesFixture, FolderModesFilterByJudgement) {
  struct Row {
    int32_t folderMode;
    const char* folder;
    size_t files;
  };
  // Pictures 0..5 alternate OK (even) and NG (odd).
  for (const Row row : {Row{2, "Img_OK", 3}, Row{3, "Img_NG", 3}, Row{1, "Img_ALL", 6}}) {
    SCOPED_TRACE(row.folderMode);
    ASSERT_TRUE(engine_->snapshot().InstallMultiSnapshot(1, Param(1, 0, row.folderMode), 0));
    size_t taken = 0;
    for (int n = 0; n < 6; ++n) {
      const bool ok = n % 2 == 0;
      Show(n, ok);
      const bool kept = row.folderMode == 1 || (row.folderMode == 2) == ok;
      taken += Only(StepUntil(kept ? 1 : 0, "multi"), "multi").size();
    }
    EXPECT_EQ(taken, row.files);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / row.folder)) files += e.is_regular_file();
    EXPECT_EQ(files, row.files);
    if (row.folderMode == 1) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "Img_ALL/OK"), fs::directory_iterator()), 3);
    }
    engine_->snapshot().EndMultiSnapshot(Instance(1), 0);
    Take();
  }
}

TEST_F(SeriesFixture, FailingImageEndsTheSeriesWithItsCode) {
  auto p = Param(1, 0, 2);
  // The image folder cannot be made: a file sits where it would go.
  zelmedia::writeBytes(dir_.path() / "Img_OK", {1});
  ASSERT_TRUE(engine_->snapshot().InstallMultiSnapshot(1, std::move(p), 0));
  Show(0);
  const auto multi = Only(StepUntil(1, "multi"), "multi");
  ASSERT_EQ(multi.size(), 1u);
  EXPECT_EQ(multi[0], "multi {0,-600868,} {1,-1,0}");
  EXPECT_EQ(Instance(1)->snapshotParam, nullptr);
}

}  // namespace
}  // namespace vmedia::player
