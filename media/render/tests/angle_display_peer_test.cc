#include <gtest/gtest.h>
#include <stdlib.h>

#include "media/render/angle_display.h"
#include "media/render/tests/gl_test_util.h"
#include "platform/window/native_window.h"
#include "tests/support/mesa_gl.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vmedia::render {
namespace {

using testing::I420Picture;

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
  Window xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
  XMapWindow(x, xid);
  XSync(x, False);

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

}  // namespace
}  // namespace vmedia::render
