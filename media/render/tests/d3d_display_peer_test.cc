// The Direct3D and DirectDraw displays on a real X window under Xvfb: the
// server's copy of the window, taken with ImageMagick's import, must be the
// frame as swscale converts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "media/render/d3d9_display.h"
#include "media/render/display_factory.h"
#include "media/render/tests/d3d_test_util.h"
#include "standins/window/native_window.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace vmedia::render {
namespace {

namespace vp = vutil::platform;

TEST(D3dDisplayX11, ScreenshotsMatchSwscale) {
  ASSERT_FALSE(zelmedia::mftFixtureDir().empty());
  Frame frame;
  ASSERT_TRUE(testing::firstFrame("h264_720p.h264", frame));
  zeltest::XvfbServer xvfb(1280, 720);
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* x = static_cast<::Display*>(vp::x11Display());
  ASSERT_NE(x, nullptr);
  const int width = 640;
  const int height = 360;
  const Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);

  vp::GraphicsKnobs noStretch;
  noStretch.ddrawStretch = false;
  const struct {
    const char* name;
    int type;
    vp::GraphicsKnobs knobs;
  } backends[] = {{"DXVA-HD", kDisplayDxvaHd, {}},
                  {"DXVA2", kDisplayDxva2, {}},
                  {"DirectDraw YV12", kDisplayDDraw, {}},
                  {"DirectDraw BGRA", kDisplayDDraw, noStretch}};
  const std::filesystem::path shot = std::filesystem::absolute("d3d_display_peer.rgba");
  for (const auto& b : backends) {
    SCOPED_TRACE(b.name);
    vp::ScopedGraphicsKnobs knobs(b.knobs);
    auto display = constructDisplay(b.type);
    ASSERT_EQ(display->init(vp::fromX11Window(xid)), 0);
    ASSERT_EQ(display->displayFrame(&frame), 0);
    if (auto* dxva = dynamic_cast<DXVADisplay*>(display.get())) {
      EXPECT_TRUE(dxva->device()->sharedMemoryPresent());
    }
    std::filesystem::remove(shot);
    const std::string command = "DISPLAY=" + xvfb.display() + " import -window " + std::to_string(xid) +
                                " -depth 8 RGBA:" + zelmedia::quote(shot) + " 2>&1";
    const std::string output = zelmedia::runCommand(command);
    const std::vector<uint8_t> pixels = zelmedia::readBytes(shot);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * 4) << output;
    const double psnr = testing::psnrAgainstSws(frame, pixels, width, 0, 0, width, height);
    std::printf("%s on X11: %.1f dB\n", b.name, psnr);
    EXPECT_GE(psnr, 40.0);
    display->uninit();
  }
  std::filesystem::remove(shot);
  XDestroyWindow(x, xid);
  XSync(x, False);
}

}  // namespace
}  // namespace vmedia::render
