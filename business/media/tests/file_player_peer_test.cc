// A business player end to end: a player whose data source reads an
// ffmpeg-made MP4 (SMPTE bars, H.264 640x360, 16 kHz AAC) plays it through
// the real engine and render manager into an X window under Xvfb. The
// listener's bits, the window's pixels, the last-frame picture, a recording
// and a user snapshot are checked with X, ffprobe and identify.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/local_media_paths.h"
#include "media/frame/media_info.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/master_thread.h"
#include "media/player/tests/file_source.h"
#include "media/render/render_manager_windows.h"
#include "standins/dsound/dsound_output.h"
#include "standins/window/native_window.h"
#include "tests/support/mesa_gl.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vbusiness::media {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int64_t kHandle = 7;

// The business player of a local file: its data source plays the MP4.
class FilePlayer : public BizMediaPlayer {
 public:
  explicit FilePlayer(std::vector<uint8_t> mp4) : BizMediaPlayer(false), mp4_(std::move(mp4)) {
    kernelCollectorsEnabled_ = false;
    logCollectorsEnabled_ = false;
  }
  void createDataSource(const std::vector<DeviceMediaID>&, int32_t dataId, int32_t) override {
    SetupDataSource(std::make_shared<vmedia::player::test::FileSource>(vmedia::kStreamFormatMP4, mp4_), 1, dataId);
  }

 private:
  std::vector<uint8_t> mp4_;
};

struct Seen {
  std::mutex mutex;
  std::vector<uint32_t> bits;
  std::vector<int64_t> playTimes;
  std::vector<DevMediaFileInfo> files;
  bool Has(uint32_t bit) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(bits.begin(), bits.end(), bit) != bits.end();
  }
  size_t FileCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return files.size();
  }
};

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool waitLong(const std::function<bool()>& condition) { return zeltest::waitFor(condition, 30000); }

// identify's "<format> <width>x<height>" of a picture.
std::string pictureKind(const fs::path& path) {
  std::string output;
  zeltest::runCommand("identify -format '%m %wx%h' " + zeltest::shellQuoted(path.string()), &output);
  return output;
}

std::string run(const std::string& command) {
  std::string output;
  zeltest::runCommand(command, &output);
  return output;
}

// How far a pixel is from a colour, per channel at most.
int distance(unsigned long pixel, int r, int g, int b) {
  return std::max({std::abs(static_cast<int>((pixel >> 16) & 0xff) - r),
                   std::abs(static_cast<int>((pixel >> 8) & 0xff) - g), std::abs(static_cast<int>(pixel & 0xff) - b)});
}

// True when the window's upper part shows the seven SMPTE bars, left to
// right; the image is also kept as a PPM for review.
bool windowShowsBars(::Display* x, Window xid, const fs::path& keep) {
  XImage* image = XGetImage(x, xid, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  static const int bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                 {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  int worst = 0;
  for (int i = 0; i < 7; ++i) {
    const int px = (2 * i + 1) * kWidth / 14;
    worst = std::max(worst, distance(XGetPixel(image, px, kHeight / 4), bars[i][0], bars[i][1], bars[i][2]));
  }
  if (std::FILE* out = std::fopen(keep.c_str(), "wb")) {
    std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (int py = 0; py < kHeight; ++py) {
      for (int px = 0; px < kWidth; ++px) {
        const unsigned long p = XGetPixel(image, px, py);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, out);
      }
    }
    std::fclose(out);
  }
  XDestroyImage(image);
  return worst <= 40;
}

TEST(FilePlayer, PlaysRecordsAndSnapshotsTheFileIntoAnXWindow) {
  zeltest::keepMesaLoaded();
  zeltest::ScopedTempDir dir;
  const fs::path mp4 = dir.path() / "bars.mp4";
  const std::string made =
      run("ffmpeg -v error -y -f lavfi -i smptebars=size=640x360:rate=25 -f lavfi -i "
          "sine=frequency=440:sample_rate=16000 -t 10 -pix_fmt yuv420p -c:v libx264 -preset "
          "ultrafast -g 10 -bf 0 -x264-params log-level=none -c:a aac -ar 16000 -ac 1 " +
          zeltest::shellQuoted(mp4.string()) + " 2>&1; echo rc=$?");
  ASSERT_NE(made.find("rc=0"), std::string::npos) << made;

  zeltest::XvfbServer xvfb(2 * kWidth, kHeight);
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vutil::platform::x11Display());
  ASSERT_NE(x, nullptr);
  Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, xid);
  // The playback of the recording draws on a window of its own.
  Window second = XCreateSimpleWindow(x, DefaultRootWindow(x), kWidth, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, second);
  XSync(x, False);
  vutil::platform::setRenderSinkFactory([] { return vutil::platform::makeNullRenderSink(); });

  const std::string root = (dir.path() / "media").string();
  setRootFolder(root, "");
  const DeviceMediaID id{"BARS1", 0, kHandle, reinterpret_cast<intptr_t>(vutil::platform::fromX11Window(xid)), false};
  Seen seen;
  {
    vmedia::render::RenderManagerWindows renders;
    vmedia::player::ScopedEngineRenderManager useRenders(renders);
    struct StopPlayers {
      ~StopPlayers() { vmedia::player::MasterThread::Destroy(); }
    } stopPlayers;

    auto player = std::make_shared<FilePlayer>(readFile(mp4));
    player->SetStatusListener(
        [&seen](int32_t bits, bool, const DeviceMediaID& media, void* self, void*) {
          auto* business = static_cast<BizMediaPlayer*>(self);
          business->GetPlayerAllStatus(media, true);
          // A file's frames carry no wall time: the play time is the stream
          // time since the first frame shown.
          const int64_t playTime = business->GetStatus(business->GetDataID(media), media.renderHandle).playTimeExtra;
          std::lock_guard<std::mutex> lock(seen.mutex);
          seen.bits.push_back(static_cast<uint32_t>(bits));
          if (static_cast<uint32_t>(bits) == kBitPlayTime) seen.playTimes.push_back(playTime);
        },
        nullptr);
    player->SetFileInfoListener([&seen](DevMediaFileInfo& info) {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.files.push_back(info);
    });
    player->setPlayType(kPlayTypePreview);
    ASSERT_EQ(player->startMedia({id}, nullptr), 0);

    // Playing: play times rise and the bars are on the window.
    ASSERT_TRUE(waitLong([&] {
      std::lock_guard<std::mutex> lock(seen.mutex);
      return seen.playTimes.size() >= 10;
    }));
    const fs::path screenshot = fs::current_path() / "file_player_bars.ppm";
    const bool bars = waitLong([&] { return windowShowsBars(x, xid, screenshot); });
    EXPECT_TRUE(bars);
    std::printf("window shows the seven bars: %s (%s)\n", bars ? "yes" : "no", screenshot.c_str());
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      std::vector<uint32_t> order;
      for (uint32_t bit : seen.bits) {
        if ((bit == kBitProgramStatus || bit == kBitRenderStatus || bit == kBitPlayTime) &&
            std::find(order.begin(), order.end(), bit) == order.end()) {
          order.push_back(bit);
        }
      }
      EXPECT_EQ(order, (std::vector<uint32_t>{kBitProgramStatus, kBitRenderStatus, kBitPlayTime}));
      std::printf("first bits 0x%x 0x%x 0x%x; %zu play times from %lld to %lld ms\n", order[0], order[1], order[2],
                  seen.playTimes.size(), static_cast<long long>(seen.playTimes.front()),
                  static_cast<long long>(seen.playTimes.back()));
      EXPECT_TRUE(std::is_sorted(seen.playTimes.begin(), seen.playTimes.end()));
      EXPECT_GT(seen.playTimes.back(), seen.playTimes.front());
    }

    // The last-frame picture of the preview.
    const fs::path lastFrame = fs::path(root) / "picture/lastFrame/preview/BARS1_0.jpg";
    // Written once the engine reports the picture done.
    auto pictureDone = [](const std::shared_ptr<FilePlayer>& owner, int32_t dataId, int64_t handle,
                          const fs::path& path) {
      const vmedia::player::SnapshotStatus result = owner->GetSnapshotResult(dataId, handle);
      return result.snapshotType == 1 && !result.accepted && result.code == 0 && result.path == path.string();
    };
    ASSERT_TRUE(waitLong([&] { return pictureDone(player, 0, kHandle, lastFrame); }));
    EXPECT_TRUE(waitLong([&] { return pictureKind(lastFrame) == "JPEG 640x360"; })) << pictureKind(lastFrame);
    std::printf("last frame %s: %s\n", lastFrame.c_str(), pictureKind(lastFrame).c_str());

    // A user snapshot with an empty path goes to the default picture folder.
    ASSERT_TRUE(player->Snapshot(id, SnapshotParams{0, 0, 3, ""}));
    ASSERT_TRUE(waitLong([&] { return seen.FileCount() >= 1; }));

    // The file arrives faster than a live source would, so the live view's
    // bounded buffering drops what it cannot show in time; the recording is
    // made of a playback of the same file by a second player, beside it.
    auto playback = std::make_shared<FilePlayer>(readFile(mp4));
    playback->SetFileInfoListener([&seen](DevMediaFileInfo& info) {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.files.push_back(info);
    });
    playback->setPlayType(kPlayTypePlayback);
    DeviceMediaID played = id;
    played.renderHandle = kHandle + 1;
    played.window = reinterpret_cast<intptr_t>(vutil::platform::fromX11Window(second));
    ASSERT_EQ(playback->startMedia({played}, nullptr), 0);
    ASSERT_TRUE(waitLong([&] { return playback->GetStatus(0, played.renderHandle).playTimeExtra >= 1000; }));

    // A recording of about two seconds.
    ASSERT_TRUE(playback->startRecord(played, 1));
    ASSERT_TRUE(waitLong([&] { return playback->GetPlayerAllStatus(played, false).recording; }));
    const auto recordStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(playback->stopRecord(played));
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart).count();
    ASSERT_TRUE(waitLong([&] { return seen.FileCount() >= 2; }));

    std::vector<DevMediaFileInfo> files;
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      files = seen.files;
    }
    ASSERT_EQ(files.size(), 2u);
    const DevMediaFileInfo& snapshot = files[0];
    EXPECT_EQ(snapshot.kind, kFileKindSnapshot);
    EXPECT_EQ(snapshot.code, 0);
    EXPECT_EQ(snapshot.deviceID, "BARS1");
    ASSERT_EQ(snapshot.files.size(), 1u);
    EXPECT_EQ(fs::path(snapshot.files[0].path).parent_path(), fs::path(root) / "picture/default");
    EXPECT_EQ(pictureKind(snapshot.files[0].path), "JPEG 640x360");
    std::printf("snapshot report kind %d code %d %s: %s\n", snapshot.kind, snapshot.code,
                snapshot.files[0].path.c_str(), pictureKind(snapshot.files[0].path).c_str());

    const DevMediaFileInfo& recording = files[1];
    EXPECT_EQ(recording.kind, kFileKindRecording);
    EXPECT_EQ(recording.code, 0);
    ASSERT_EQ(recording.files.size(), 1u);
    const std::string& path = recording.files[0].path;
    if (fs::exists(path)) {
      fs::copy_file(path, fs::current_path() / "file_player_recording.mp4", fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(path.rfind("file://", 0), std::string::npos);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(root) / "video/mp4");
    EXPECT_EQ(recording.files[0].channel, 0);
    EXPECT_EQ(recording.files[0].renderHandle, kHandle + 1);
    const std::string stream =
        run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
            "-of csv=p=0 " +
            zeltest::shellQuoted(path));
    EXPECT_EQ(stream, "h264,640,360\n");
    // The cache hands the recording the GOP on screen: it opens on a key frame.
    const std::string first =
        run("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
            "frame=key_frame -of csv=p=0 " +
            zeltest::shellQuoted(path));
    EXPECT_EQ(first, "1\n");
    const double duration = std::atof(
        run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + zeltest::shellQuoted(path)).c_str());
    std::printf("recording report kind %d code %d %s: %s", recording.kind, recording.code, path.c_str(),
                stream.c_str());
    std::printf("recorded %.2f s, file holds %.2f s\n", recorded, duration);
    EXPECT_NEAR(duration, recorded, 0.8);

    // The playback's own last-frame picture is taken as well.
    const fs::path playbackFrame = fs::path(root) / "picture/lastFrame/playback/BARS1_0.jpg";
    EXPECT_TRUE(waitLong([&] { return pictureDone(playback, 0, kHandle + 1, playbackFrame); }));
    EXPECT_TRUE(waitLong([&] { return pictureKind(playbackFrame) == "JPEG 640x360"; })) << pictureKind(playbackFrame);
    playback->stop({played}, 0);
    player->stop({id}, 0);
    playback.reset();
    player.reset();
  }
  vutil::platform::setRenderSinkFactory({});
  XDestroyWindow(x, second);
  XDestroyWindow(x, xid);
  XSync(x, False);
}

}  // namespace
}  // namespace vbusiness::media
