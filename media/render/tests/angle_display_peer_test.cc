#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/render/angle_display.h"
#include "media/render/render_manager_windows.h"
#include "media/render/tests/fake_render.h"
#include "media/render/tests/gl_test_util.h"
#include "standins/window/native_window.h"
#include "tests/support/mesa_gl.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vmedia::render {
namespace {

using testing::I420Picture;

// A window of width x height on the server, mapped.
Window mappedWindow(::Display* x, int width, int height) {
  Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);
  return xid;
}

// Under Xvfb the GL display draws on a real X window through Mesa's X11
// platform; the server's own copy of the window, read back with XGetImage,
// must be the picture's colours.
TEST(AngleDisplayX11, DrawsThePictureOnAnXWindow) {
  zeltest::keepMesaLoaded();
  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vutil::platform::x11Display());
  ASSERT_NE(x, nullptr);
  const int width = 320;
  const int height = 180;
  Window xid = mappedWindow(x, width, height);

  auto display = std::make_shared<AngleDisplay>();
  ASSERT_EQ(display->init(vutil::platform::fromX11Window(xid)), 0);
  display->setScaleMode(kScaleFill, 0);
  I420Picture picture(width, height, width + 64, testing::rampColours);
  Frame frame;
  picture.fill(frame);
  ASSERT_EQ(display->displayFrame(&frame), 0);
  I420Picture::release(frame);
  XSync(x, False);

  XImage* image = XGetImage(x, xid, 0, 0, width, height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  const double texWidth = (width - 1.0) / (width + 64);
  int worst = 0;
  for (int py = 0; py < height; py += 3) {
    for (int px = 0; px < width; px += 3) {
      unsigned long value = XGetPixel(image, px, py);
      const int got[3] = {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                          static_cast<int>(value & 0xff)};
      int rgb[3];
      picture.expected((px + 0.5) / width, (py + 0.5) / height, texWidth, rgb);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(rgb[c] - got[c]));
    }
  }
  XDestroyImage(image);
  EXPECT_LE(worst, 3);

  // A resize reaches the viewport through updateLayout.
  XResizeWindow(x, xid, 160, 90);
  XSync(x, False);
  EXPECT_EQ(display->updateLayout(), 0);

  display->uninit();
  XDestroyWindow(x, xid);
  XSync(x, False);
}

// The brightest channel of every other window pixel, as the X server holds
// them (a saturated blue has no green at all).
std::vector<uint8_t> windowBytes(::Display* x, Window xid, int width, int height) {
  XImage* image = XGetImage(x, xid, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<uint8_t> bytes;
  if (image == nullptr) return bytes;
  for (int py = 0; py < height; py += 2) {
    for (int px = 0; px < width; px += 2) {
      const unsigned long value = XGetPixel(image, px, py);
      bytes.push_back(static_cast<uint8_t>(std::max({(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff})));
    }
  }
  XDestroyImage(image);
  return bytes;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ffmpeg's colour bars in studio range (what every camera's H.264 carries)
// and in full range (MJPEG's), each flagged as a decoder flags it, must
// show on the window as ffmpeg's own RGB conversion of the same planes.
// Only flat areas count: there ffmpeg's and the GL sampler's chroma
// upsampling agree.
TEST(AngleDisplayX11, ShowsTheColoursFfmpegConvertsTheBarsTo) {
  zeltest::keepMesaLoaded();
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  constexpr int kFlat = 2;
  struct Case {
    const char* name;
    const char* ffmpegFormat;
    AVPixelFormat format;
    AVColorRange range;
  };
  // One display for all, so that the range changes between frames both ways.
  const Case cases[] = {
      {"full range by the range field", "yuvj420p", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG},
      {"studio range", "yuv420p", AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED},
      {"full range by the J format", "yuvj420p", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED},
  };
  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vutil::platform::x11Display());
  ASSERT_NE(x, nullptr);
  zeltest::ScopedTempDir dir;
  Window xid = mappedWindow(x, kWidth, kHeight);
  auto display = std::make_shared<AngleDisplay>();
  ASSERT_EQ(display->init(vutil::platform::fromX11Window(xid)), 0);
  display->setScaleMode(kScaleFill, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string yuvPath = (dir.path() / "bars.yuv").string();
    const std::string rgbPath = (dir.path() / "bars.rgb").string();
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::string output;
    ASSERT_EQ(
        zeltest::runCommand(
            "ffmpeg -v error -y -f lavfi -i smptebars=size=" + size + " -frames:v 1 -pix_fmt " + c.ffmpegFormat +
                " -f rawvideo " + zeltest::shellQuoted(yuvPath) + " && ffmpeg -v error -y -f rawvideo -pix_fmt " +
                c.ffmpegFormat + " -s " + size + " -i " + zeltest::shellQuoted(yuvPath) +
                " -sws_flags accurate_rnd+full_chroma_int -pix_fmt rgb24 -f rawvideo " + zeltest::shellQuoted(rgbPath),
            &output),
        0)
        << output;
    std::vector<uint8_t> yuv = readBytes(yuvPath);
    const std::vector<uint8_t> rgb = readBytes(rgbPath);
    ASSERT_EQ(yuv.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
    ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth * kHeight * 3));

    Frame frame;
    frame.SetWidth(kWidth);
    frame.SetHeight(kHeight);
    frame.avFrame->format = c.format;
    frame.avFrame->color_range = c.range;
    const int lines[3] = {kWidth, kWidth / 2, kWidth / 2};
    const size_t offsets[3] = {0, kWidth * kHeight, kWidth * kHeight * 5 / 4};
    for (int plane = 0; plane < 3; ++plane) {
      frame.avFrame->data[plane] = yuv.data() + offsets[plane];
      frame.avFrame->linesize[plane] = lines[plane];
    }
    ASSERT_EQ(display->displayFrame(&frame), 0);
    I420Picture::release(frame);
    XSync(x, False);

    XImage* image = XGetImage(x, xid, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    auto reference = [&](int px, int py, int channel) {
      return static_cast<int>(rgb[(static_cast<size_t>(py) * kWidth + px) * 3 + channel]);
    };
    auto flat = [&](int px, int py) {
      for (int dy = -kFlat; dy <= kFlat; ++dy) {
        for (int dx = -kFlat; dx <= kFlat; ++dx) {
          for (int channel = 0; channel < 3; ++channel) {
            if (reference(px + dx, py + dy, channel) != reference(px, py, channel)) return false;
          }
        }
      }
      return true;
    };
    int worst = 0;
    int compared = 0;
    for (int py = kFlat; py < kHeight - kFlat; ++py) {
      for (int px = kFlat; px < kWidth - kFlat; ++px) {
        if (!flat(px, py)) continue;
        const unsigned long value = XGetPixel(image, px, py);
        const int got[3] = {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                            static_cast<int>(value & 0xff)};
        for (int channel = 0; channel < 3; ++channel) {
          const int difference = std::abs(got[channel] - reference(px, py, channel));
          worst = std::max(worst, difference);
        }
        ++compared;
      }
    }
    XDestroyImage(image);
    std::printf("%s: %d flat pixels, worst channel difference %d\n", c.name, compared, worst);
    // Most of the picture is flat bars; a few pixels would prove nothing.
    EXPECT_GT(compared, kWidth * kHeight / 2);
    EXPECT_LE(worst, 6);
  }
  display->uninit();
  XDestroyWindow(x, xid);
  XSync(x, False);
}

// A real fish-eye picture (ffmpeg's v360 projection of testsrc2) shown in
// mode 7 on an X window, kept as a screenshot for review; then from the
// plain mode through mode 4 into mode 8, which folds the panorama over
// 0.5 s of frameless draws, each of which reaches the window, and the last
// leaves the wall view built.
TEST(AngleDisplayX11, FishEyeModesAndTransitionsOnAnXWindow) {
  zeltest::keepMesaLoaded();
  const int side = 480;
  ASSERT_EQ(std::system("ffmpeg -v error -y -f lavfi -i testsrc2=size=960x480 -frames:v 1 "
                        "-vf v360=input=e:output=fisheye:w=480:h=480 fisheye.png && "
                        "ffmpeg -v error -y -i fisheye.png -pix_fmt yuv420p -f rawvideo fisheye.yuv"),
            0);
  std::ifstream in("fisheye.yuv", std::ios::binary);
  std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(yuv.size(), static_cast<size_t>(side * side * 3 / 2));

  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vutil::platform::x11Display());
  ASSERT_NE(x, nullptr);
  Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, side, side, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);

  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock(clock);
  clock.AdvanceMs(1000);
  auto display = std::make_shared<AngleDisplay>();
  ASSERT_EQ(display->init(vutil::platform::fromX11Window(xid)), 0);
  display->setDisplayInfo(testing::centredCircle(0.5f));
  display->setDisplayMode(7);  // before the first frame
  Frame frame;
  frame.SetWidth(side);
  frame.SetHeight(side);
  frame.avFrame->format = AV_PIX_FMT_YUV420P;
  frame.avFrame->data[0] = yuv.data();
  frame.avFrame->data[1] = yuv.data() + side * side;
  frame.avFrame->data[2] = yuv.data() + side * side * 5 / 4;
  frame.avFrame->linesize[0] = side;
  frame.avFrame->linesize[1] = side / 2;
  frame.avFrame->linesize[2] = side / 2;
  ASSERT_EQ(display->displayFrame(&frame), 0);
  XSync(x, False);
  ASSERT_EQ(display->program()->option().displayMode, 7);
  char command[160];
  std::snprintf(command, sizeof command, "DISPLAY=%s import -window 0x%lx mode7_fisheye.png", xvfb.display().c_str(),
                static_cast<unsigned long>(xid));
  EXPECT_EQ(std::system(command), 0);
  std::vector<uint8_t> view = windowBytes(x, xid, side, side);
  size_t lit = 0;
  for (uint8_t b : view) lit += b > 16;
  EXPECT_GT(lit, view.size() / 2) << "the plane view shows the picture";

  display->setDisplayMode(0);
  ASSERT_EQ(display->displayFrame(&frame), 0);
  display->setDisplayMode(4);
  ASSERT_EQ(display->displayFrame(&frame), 0);
  display->setDisplayMode(8);
  ASSERT_EQ(display->displayFrame(&frame), 1);  // folding: draw again without frames
  EXPECT_EQ(display->program()->option().displayMode, 4);
  std::vector<uint8_t> previous = windowBytes(x, xid, side, side);
  int frameless = 0;
  // 100 ms apart: four draws fold on and are presented; the fifth, at
  // 0.5 s, ends the fold, builds the wall view and asks for no more.
  for (; frameless < 20; ++frameless) {
    clock.AdvanceMs(100);
    if (display->displayFrame(nullptr) != 1) break;
    XSync(x, False);
    std::vector<uint8_t> now = windowBytes(x, xid, side, side);
    EXPECT_NE(now, previous) << "frameless draw " << frameless << " reached the window";
    previous = now;
  }
  EXPECT_EQ(frameless, 4);
  EXPECT_EQ(display->program()->option().displayMode, 8);
  for (auto& d : frame.avFrame->data) d = nullptr;

  display->uninit();
  XDestroyWindow(x, xid);
  XSync(x, False);
}

// The render manager, given an X window and no display type, plays a live
// testsrc2 stream through the GL display: the window ends on the last
// picture, within 3 of the colour matrix's reference at every sampled pixel.
TEST(AngleDisplayX11, VideoRenderShowsALiveStream) {
  zeltest::keepMesaLoaded();
  const int width = 320;
  const int height = 180;
  const int frames = 25;
  ASSERT_EQ(std::system("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 25 "
                        "-pix_fmt yuv420p -f rawvideo live.yuv"),
            0);
  std::ifstream in("live.yuv", std::ios::binary);
  std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = static_cast<size_t>(width * height * 3 / 2);
  ASSERT_EQ(yuv.size(), frameBytes * frames);

  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vutil::platform::x11Display());
  ASSERT_NE(x, nullptr);
  Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);

  RenderManagerWindows manager;
  RenderProgram program;
  program.window = vutil::platform::fromX11Window(xid);
  program.handle = 7;
  program.videoQueue = std::make_shared<FrameQueue>(8);
  program.videoQueue->keepLast = true;
  manager.addProgram(program);
  manager.setRenderMode(7, 1);
  std::thread feed([&] {
    for (int i = 0; i < frames; ++i) {
      Frame* slot = nullptr;
      while ((slot = program.videoQueue->PeekWritable()) == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      slot->Unref(true);
      slot->avFrame->format = AV_PIX_FMT_YUV420P;
      slot->SetWidth(width);
      slot->SetHeight(height);
      if (av_frame_get_buffer(slot->avFrame, 0) != 0) return;
      const uint8_t* src = yuv.data() + frameBytes * static_cast<size_t>(i);
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : width / 2;
        const int h = plane == 0 ? height : height / 2;
        for (int row = 0; row < h; ++row) {
          std::memcpy(slot->avFrame->data[plane] + static_cast<size_t>(row) * slot->avFrame->linesize[plane],
                      src + static_cast<size_t>(row) * w, static_cast<size_t>(w));
        }
        src += static_cast<size_t>(w) * h;
      }
      slot->SetPts(static_cast<int64_t>(i) * 3600);
      slot->clockRate = 90000;
      slot->ready = false;
      program.videoQueue->Push();
      program.videoQueue->Signal();
    }
  });
  feed.join();

  // The reference of the last picture, sampled as the shader samples it.
  I420Picture last(width, height, width, testing::rampColours);
  const uint8_t* src = yuv.data() + frameBytes * (frames - 1);
  last.y.assign(src, src + width * height);
  last.u.assign(src + width * height, src + width * height * 5 / 4);
  last.v.assign(src + width * height * 5 / 4, src + frameBytes);
  int worst = 255;
  const bool shown = testing::eventually(
      [&] {
        XImage* image = XGetImage(x, xid, 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        worst = 0;
        for (int py = 1; py < height; py += 3) {
          for (int px = 1; px < width; px += 3) {
            unsigned long value = XGetPixel(image, px, py);
            const int got[3] = {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                                static_cast<int>(value & 0xff)};
            int rgb[3];
            last.expected((px + 0.5) / width, (py + 0.5) / height, 1.0, rgb);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(rgb[c] - got[c]));
          }
        }
        XDestroyImage(image);
        return worst <= 3;
      },
      10000);
  EXPECT_TRUE(shown) << "worst channel difference " << worst;
  std::printf("live stream: worst channel difference %d\n", worst);
  ASSERT_NE(manager.getDisplay(7), nullptr);
  EXPECT_EQ(manager.getDisplay(7)->getType(), kDisplayEgl);
  manager.stopRenderThreads();
  XDestroyWindow(x, xid);
  XSync(x, False);
}

}  // namespace
}  // namespace vmedia::render
