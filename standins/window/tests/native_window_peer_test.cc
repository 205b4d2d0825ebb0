/*
 * Checks the window functions on both kinds of handle. The virtual window is taken through its
 * life in one process: create, draw, resize, destroy, then calls on the dead handle. The X window
 * lives on a private Xvfb server, where each rectangle is compared with what the separate program
 * xwininfo prints for the same id. The X test depends on order: DISPLAY is set before the first
 * use of the connection, and each change is synced before it is measured.
 */
#include "standins/window/native_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace vutil::platform {
namespace {

TEST(VirtualWindow, RectanglesPixelsAndUnknownHandles) {
  NativeWindow w = createVirtualWindow(320, 180, 40, 30);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(isVirtualWindow(w));
  EXPECT_FALSE(isX11Window(w));
  WindowRect client;
  WindowRect screen;
  ASSERT_TRUE(getClientRect(w, &client));
  ASSERT_TRUE(getWindowRect(w, &screen));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 180);
  EXPECT_EQ(screen.left, 40);
  EXPECT_EQ(screen.top, 30);
  EXPECT_EQ(screen.Width(), 320);
  EXPECT_EQ(getDC(w), w);

  std::vector<uint8_t> red(320 * 180 * 4);
  // Sets the first byte of each pixel only; alpha stays 0. That is enough, as the buffer is
  // compared byte for byte with no blending.
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255;
  ASSERT_TRUE(writeVirtualWindowPixels(w, red.data(), 320 * 4, 320, 180));
  int width = 0;
  int height = 0;
  EXPECT_EQ(readVirtualWindowPixels(w, &width, &height), red);

  // A draw at the old size after a resize is refused, not cut or overrun.
  ASSERT_TRUE(resizeVirtualWindow(w, 160, 90));
  EXPECT_FALSE(writeVirtualWindowPixels(w, red.data(), 320 * 4, 320, 180));
  ASSERT_TRUE(getClientRect(w, &client));
  EXPECT_EQ(client.Width(), 160);
  EXPECT_EQ(readVirtualWindowPixels(w, &width, &height).size(), 160u * 90 * 4);

  // From here on the handle is stale, and each call has to report that by its own failure value.
  destroyVirtualWindow(w);
  EXPECT_FALSE(getClientRect(w, &client));
  EXPECT_FALSE(resizeVirtualWindow(w, 10, 10));
  EXPECT_TRUE(readVirtualWindowPixels(w).empty());
  EXPECT_EQ(getDC(w), nullptr);
  EXPECT_EQ(createVirtualWindow(0, 10), nullptr);
  EXPECT_FALSE(getClientRect(nullptr, &client));
}

// The -1 defaults match no real size, so a tool that fails to run or prints something else fails
// the comparison.
struct XwininfoGeometry {
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
};

// What xwininfo reports for the window: our rectangles must agree with the
// X server as another client sees it.
XwininfoGeometry xwininfo(const std::string& display, unsigned long xid) {
  XwininfoGeometry g;
  // Only the display number and the window id reach the command line.
  std::string cmd = "/usr/bin/xwininfo -display " + display + " -id " + std::to_string(xid);
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return g;
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    // Each line is tried against all four patterns; one that does not match leaves its field
    // alone. The leading space in a pattern skips any indentation.
    sscanf(line, " Absolute upper-left X: %d", &g.x);
    sscanf(line, " Absolute upper-left Y: %d", &g.y);
    sscanf(line, " Width: %d", &g.width);
    sscanf(line, " Height: %d", &g.height);
  }
  pclose(pipe);
  return g;
}

TEST(X11Window, RectanglesAgreeWithXwininfoAcrossResize) {
  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  // Has to come before x11Display, which keeps the first connection it opens for the life of the
  // process.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto* display = static_cast<Display*>(x11Display());
  ASSERT_NE(display, nullptr);
  // The border width is 0, so outer and client size are equal and both can be compared with
  // xwininfo's width and height.
  Window xid = XCreateSimpleWindow(display, DefaultRootWindow(display), 70, 50, 400, 300, 0, 0, 0);
  XMapWindow(display, xid);
  XSync(display, False);
  NativeWindow w = fromX11Window(xid);
  ASSERT_TRUE(isX11Window(w));
  EXPECT_EQ(getDC(w), display);

  struct Step {
    int width;
    int height;
  };
  // The first step repeats the size the window was created with; the second really changes it.
  for (Step step : {Step{400, 300}, Step{640, 360}}) {
    SCOPED_TRACE(step.width);
    XResizeWindow(display, xid, step.width, step.height);
    // Waits until the server has handled the resize; xwininfo uses another connection and could
    // otherwise see the old size.
    XSync(display, False);
    WindowRect client;
    WindowRect screen;
    ASSERT_TRUE(getClientRect(w, &client));
    ASSERT_TRUE(getWindowRect(w, &screen));
    XwininfoGeometry g = xwininfo(xvfb.display(), xid);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.Width(), g.width);
    EXPECT_EQ(client.Height(), g.height);
    // Shows that the resize took effect; without it, both sides could agree on a stale size.
    EXPECT_EQ(g.width, step.width);
    EXPECT_EQ(screen.left, g.x);
    EXPECT_EQ(screen.top, g.y);
    EXPECT_EQ(screen.Width(), g.width);
    EXPECT_EQ(screen.Height(), g.height);
    WindowRect bothClient;
    WindowRect bothScreen;
    // The combined query has to give the same rectangles as the two single ones.
    ASSERT_TRUE(getWindowRects(w, &bothClient, &bothScreen));
    EXPECT_TRUE(bothClient.Width() == client.Width() && bothClient.Height() == client.Height());
    EXPECT_TRUE(bothScreen.left == screen.left && bothScreen.top == screen.top && bothScreen.right == screen.right &&
                bothScreen.bottom == screen.bottom);
  }

  // A window the server has destroyed fails the query instead of ending the
  // process through Xlib's default error handler.
  XDestroyWindow(display, xid);
  XSync(display, False);
  WindowRect client;
  WindowRect screen;
  EXPECT_FALSE(getClientRect(w, &client));
  EXPECT_FALSE(getWindowRects(w, &client, &screen));
}

}  // namespace
}  // namespace vutil::platform
