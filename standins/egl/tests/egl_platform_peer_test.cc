// The kept X11 display under Xvfb, while work runs on it with the kept
// displays locked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>

#include "standins/egl/egl_platform.h"
#include "tests/support/mesa_gl.h"
#include "tests/support/xvfb_server.h"

namespace vutil::platform {
namespace {

// Work on the kept display holds its lock: a start asking whether the
// display is ready gets the answer at once (a play's start asks it on the
// engine's thread), while one asking for the display waits for the work.
TEST(KeptX11EglDisplay, ReadyIsAnsweredWhileWorkHoldsTheDisplays) {
  zeltest::keepMesaLoaded();
  zeltest::XvfbServer xvfb(320, 200);
  ASSERT_TRUE(xvfb.started());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  const NativeWindow x11 = fromX11Window(1);
  EXPECT_FALSE(keptEglDisplayReady(x11));

  EGLDisplay seenByWork = EGL_NO_DISPLAY;
  std::future<EGLDisplay> waiting;
  const bool ran = withKeptX11EglDisplay([&](EGLDisplay display) {
    seenByWork = display;
    auto ready = std::async(std::launch::async, [&] { return keptEglDisplayReady(x11); });
    // Generous: only a wait for the lock would take this long.
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(ready.get());
    waiting = std::async(std::launch::async, [&] { return keptEglDisplayForWindow(x11); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the display was handed out while the work held it";
  });
  ASSERT_TRUE(ran);
  EXPECT_NE(seenByWork, EGL_NO_DISPLAY);
  ASSERT_TRUE(waiting.valid());
  EXPECT_EQ(waiting.get(), seenByWork);

  releaseKeptEglDisplays();
  EXPECT_FALSE(keptEglDisplayReady(x11));
}

}  // namespace
}  // namespace vutil::platform
