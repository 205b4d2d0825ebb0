/*
 * Resizes a real X11 window on a private Xvfb server and checks that the manager's onSize brings
 * the display's view to the new client size.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "media/render/display_factory.h"
#include "media/render/render_manager_windows.h"
#include "media/render/tests/fake_render.h"
#include "media/render/tests/pixel_display.h"
#include "standins/window/native_window.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace vmedia::render {
namespace {

// The render manager's onSize reaches the display of an X11 window, which
// reads the window's new client size from the server.
TEST(X11WindowDisplay, OnSizePicksUpTheNewSize) {
  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  // Has to come before x11Display is called, so that the connection goes to the private server.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* display = static_cast<::Display*>(vutil::platform::x11Display());
  ASSERT_NE(display, nullptr);
  Window xid = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 180, 0, 0, 0);
  XMapWindow(display, xid);
  // Waits until the server has handled the requests, so the window exists before a render reads
  // its size.
  XSync(display, False);

  // Stands in for the GL display within this scope.
  ScopedDisplayConstructor gl(kDisplayEgl, [] { return std::make_shared<testing::PixelDisplay>(); });
  RenderManagerWindows manager;
  RenderProgram program;
  program.window = vutil::platform::fromX11Window(xid);
  program.handle = 5;
  program.videoQueue = std::make_shared<FrameQueue>(4);
  manager.addProgram(program);
  ASSERT_TRUE(testing::eventually([&] { return manager.getDisplay(5) != nullptr; }));
  EXPECT_EQ(manager.getDisplay(5)->view().clientWidth, 320);

  XResizeWindow(display, xid, 640, 360);
  // Without this the size could be read before the server has resized the window.
  XSync(display, False);
  manager.onSize(5);
  EXPECT_TRUE(testing::eventually([&] {
    DisplayView v = manager.getDisplay(5)->view();
    return v.clientWidth == 640 && v.clientHeight == 360;
  }));
  // The manager lives to the end of the scope, so its threads are stopped before their window is
  // destroyed.
  manager.stopRenderThreads();
  XDestroyWindow(display, xid);
  XSync(display, False);
}

}  // namespace
}  // namespace vmedia::render
