// The Direct3D and DirectDraw displays on a real X window under Xvfb: the
// server's copy of the window, taken with ImageMagick's import, must be the
// frame as swscale converts it, with black bars where the picture leaves
// room.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "media/render/d3d9_display.h"
#include "media/render/display_factory.h"
#include "media/render/tests/d3d_test_util.h"
#include "standins/ddraw/ddraw.h"
#include "standins/window/native_window.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vmedia::render {
namespace {

namespace vp = vutil::platform;

TEST(D3dDisplayX11, ScreenshotsMatchSwscale) {
  ASSERT_FALSE(zelmedia::mftFixtureDir().empty());
  Frame frame;
  ASSERT_TRUE(testing::firstFrame("h264_720p.h264", frame));
  zeltest::XvfbServer xvfb(1280, 960);
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vp::x11Display());
  ASSERT_NE(x, nullptr);

  vp::GraphicsKnobs noStretch;
  noStretch.ddrawStretch = false;
  vp::GraphicsKnobs amd;
  amd.adapters = {{"Radeon", 0x1002}};
  const struct {
    const char* name;
    int type;
    vp::GraphicsKnobs knobs;
    double minimumDb;  // as on virtual windows
  } backends[] = {{"DXVA-HD", kDisplayDxvaHd, {}, 40.0},
                  {"DXVA2", kDisplayDxva2, {}, 40.0},
                  {"DXVA2 YUY2", kDisplayDxva2, amd, 37.0},
                  {"DirectDraw YV12", kDisplayDDraw, {}, 40.0},
                  {"DirectDraw BGRA", kDisplayDDraw, noStretch, 40.0}};
  // Scaled down; pixel for pixel, where the surfaces are shown by the
  // server without a copy of ours; and the picture pixel for pixel between
  // two bars, which are drawn apart from it.
  const struct {
    const char* name;
    int width, height;
    bool letterbox;
  } windows[] = {{"scaled", 640, 360, false}, {"pixel for pixel", 1280, 720, false}, {"letterboxed", 1280, 960, true}};
  const std::filesystem::path shot = std::filesystem::absolute("d3d_display_peer.rgba");
  for (const auto& w : windows) {
    const Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, w.width, w.height, 0, 0, 0);
    XMapWindow(x, xid);
    XSync(x, False);
    const int bar = (w.height - w.width * 9 / 16) / 2;
    for (const auto& b : backends) {
      SCOPED_TRACE(::testing::Message() << b.name << ", " << w.name);
      vp::ScopedGraphicsKnobs knobs(b.knobs);
      refreshAmdAdapterPresent();
      auto display = constructDisplay(b.type);
      ASSERT_EQ(display->init(vp::fromX11Window(xid)), 0);
      if (w.letterbox) display->setScaleMode(kScaleFrameAspect, 0);
      ASSERT_EQ(display->displayFrame(&frame), 0);
      if (auto* dxva = dynamic_cast<DXVADisplay*>(display.get())) {
        EXPECT_TRUE(dxva->device()->sharedMemoryPresent());
      }
      std::filesystem::remove(shot);
      const std::string command = "DISPLAY=" + xvfb.display() + " import -window " + std::to_string(xid) +
                                  " -depth 8 RGBA:" + zelmedia::quote(shot) + " 2>&1";
      const std::string output = zelmedia::runCommand(command);
      const std::vector<uint8_t> pixels = zelmedia::readBytes(shot);
      ASSERT_EQ(pixels.size(), static_cast<size_t>(w.width) * w.height * 4) << output;
      const double psnr = testing::psnrAgainstSws(frame, pixels, w.width, 0, bar, w.width, w.height - 2 * bar);
      std::printf("%s on X11, %s: %.1f dB\n", b.name, w.name, psnr);
      EXPECT_GE(psnr, b.minimumDb);
      EXPECT_EQ(testing::blackRows(pixels, w.width, w.height), 2 * bar);
      display->uninit();
    }
    XDestroyWindow(x, xid);
    XSync(x, False);
  }
  refreshAmdAdapterPresent();
  std::filesystem::remove(shot);
}

// A DirectDraw primary surface clipped to an X window, and an offscreen
// RGB surface of the window's size to blit from.
struct DDrawOnWindow {
  vp::IDirectDraw7* ddraw = nullptr;
  vp::IDirectDrawSurface7* primary = nullptr;
  vp::IDirectDrawClipper* clipper = nullptr;
  vp::IDirectDrawSurface7* picture = nullptr;

  // True when every object was made.
  bool Make(vp::NativeWindow window, int width, int height) {
    void* object = nullptr;
    if (vp::DirectDrawCreateEx(nullptr, &object, vp::IID_IDirectDraw7, nullptr) != vp::S_OK) return false;
    ddraw = static_cast<vp::IDirectDraw7*>(object);
    vp::DDSURFACEDESC2 desc;
    desc.dwFlags = vp::DDSD_CAPS;
    desc.dwCaps = vp::DDSCAPS_PRIMARYSURFACE;
    if (ddraw->SetCooperativeLevel(window, vp::DDSCL_NORMAL) != vp::S_OK ||
        ddraw->CreateSurface(&desc, &primary, nullptr) != vp::S_OK ||
        ddraw->CreateClipper(0, &clipper, nullptr) != vp::S_OK || clipper->SetHWnd(0, window) != vp::S_OK ||
        primary->SetClipper(clipper) != vp::S_OK) {
      return false;
    }
    desc = vp::DDSURFACEDESC2{};
    desc.dwFlags = vp::DDSD_CAPS | vp::DDSD_WIDTH | vp::DDSD_HEIGHT;
    desc.dwCaps = vp::DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = static_cast<uint32_t>(width);
    desc.dwHeight = static_cast<uint32_t>(height);
    return ddraw->CreateSurface(&desc, &picture, nullptr) == vp::S_OK;
  }

  // Fills the offscreen surface with colour (BGRX in memory order).
  bool Paint(uint32_t colour) {
    vp::DDSURFACEDESC2 locked{};
    if (picture->Lock(nullptr, &locked, vp::DDLOCK_WAIT, nullptr) != vp::S_OK) return false;
    for (uint32_t y = 0; y < locked.dwHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.lpSurface) + y * locked.lPitch);
      std::fill(row, row + locked.dwWidth, colour);
    }
    return picture->Unlock(nullptr) == vp::S_OK;
  }

  // Before the window goes.
  void Release() {
    vp::safeRelease(&picture);
    vp::safeRelease(&primary);
    vp::safeRelease(&clipper);
    vp::safeRelease(&ddraw);
  }
  ~DDrawOnWindow() { Release(); }
};

// The server copies an RGB surface onto the window itself, so the window's
// own buffer lags behind under the picture: a colour fill blitted after it
// must show only its own rectangle and leave the picture standing.
TEST(D3dDisplayX11, AFillAfterAPictureKeepsThePicture) {
  zeltest::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vp::x11Display());
  ASSERT_NE(x, nullptr);
  const Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);
  const vp::NativeWindow window = vp::fromX11Window(xid);
  DDrawOnWindow d;
  ASSERT_TRUE(d.Make(window, 320, 240));
  ASSERT_TRUE(d.Paint(0xFF0000FFu));  // blue

  vp::WindowRect screen;
  ASSERT_TRUE(vp::getWindowRect(window, &screen));
  const vp::RECT whole{screen.left, screen.top, screen.left + 320, screen.top + 240};
  ASSERT_EQ(d.primary->Blt(&whole, d.picture, nullptr, vp::DDBLT_WAIT, nullptr), vp::S_OK);
  vp::DDBLTFX fill;
  fill.dwFillColor = 0x00FF0000u;  // red
  const vp::RECT top{screen.left, screen.top, screen.left + 320, screen.top + 40};
  ASSERT_EQ(d.primary->Blt(&top, nullptr, nullptr, vp::DDBLT_COLORFILL | vp::DDBLT_WAIT, &fill), vp::S_OK);

  const std::filesystem::path shot = std::filesystem::absolute("d3d_display_fill.rgba");
  std::filesystem::remove(shot);
  const std::string output =
      zelmedia::runCommand("DISPLAY=" + xvfb.display() + " import -window " + std::to_string(xid) +
                           " -depth 8 RGBA:" + zelmedia::quote(shot) + " 2>&1");
  const std::vector<uint8_t> pixels = zelmedia::readBytes(shot);
  ASSERT_EQ(pixels.size(), 320u * 240 * 4) << output;
  std::string rows;
  for (int y : {0, 39, 40, 239}) rows += testing::colourName(&pixels[(static_cast<size_t>(y) * 320 + 160) * 4]);
  EXPECT_EQ(rows, "RRBB");
  std::filesystem::remove(shot);
  d.Release();
  XDestroyWindow(x, xid);
  XSync(x, False);
}

// The server copies a shown surface after the show has returned, while the
// next frame is being made: a surface written again straight after its
// show must still leave the shown picture on the window, whole.
TEST(D3dDisplayX11, ASurfaceWrittenRightAfterItsShowLeavesTheShownPicture) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  zeltest::XvfbServer xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vp::x11Display());
  ASSERT_NE(x, nullptr);
  // The window is read on a connection of its own, as another client sees it.
  ::Display* reader = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(reader, nullptr);
  const Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);
  const vp::NativeWindow window = vp::fromX11Window(xid);
  DDrawOnWindow d;
  ASSERT_TRUE(d.Make(window, kWidth, kHeight));
  vp::WindowRect screen;
  ASSERT_TRUE(vp::getWindowRect(window, &screen));
  const vp::RECT whole{screen.left, screen.top, screen.left + kWidth, screen.top + kHeight};
  constexpr uint32_t kBlue = 0xFF0000FFu;
  constexpr uint32_t kGreen = 0xFF00FF00u;
  constexpr uint32_t kRed = 0xFFFF0000u;
  std::string seen;
  for (int round = 0; round < 8; ++round) {
    const uint32_t shown = round % 2 == 0 ? kBlue : kGreen;
    ASSERT_TRUE(d.Paint(shown));
    ASSERT_EQ(d.primary->Blt(&whole, d.picture, nullptr, vp::DDBLT_WAIT, nullptr), vp::S_OK);
    // The next frame's write, never shown.
    ASSERT_TRUE(d.Paint(kRed));
    XImage* image = XGetImage(reader, xid, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::string rows;
    for (int y : {0, kHeight / 2, kHeight - 1}) {
      const unsigned long pixel = XGetPixel(image, kWidth / 2, y) & 0xFFFFFF;
      rows += pixel == (shown & 0xFFFFFF) ? (shown == kBlue ? 'B' : 'G') : pixel == (kRed & 0xFFFFFF) ? 'R' : '?';
    }
    XDestroyImage(image);
    seen += rows + " ";
  }
  EXPECT_EQ(seen, "BBB GGG BBB GGG BBB GGG BBB GGG ");
  d.Release();
  XDestroyWindow(x, xid);
  XSync(x, False);
  XCloseDisplay(reader);
}

}  // namespace
}  // namespace vmedia::render
