#include "standins/egl/egl_platform.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include "tests/support/mesa_gl.h"

namespace vutil::platform {
namespace {

auto platformDisplayFn() {
  return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
}

TEST(EglPlatform, UnknownWindowsGetNoDisplay) {
  EXPECT_EQ(eglDisplayForWindow(platformDisplayFn(), nullptr), EGL_NO_DISPLAY);
  EXPECT_EQ(eglDisplayForWindow(nullptr, reinterpret_cast<NativeWindow>(1)), EGL_NO_DISPLAY);
}

// A virtual window draws on a pbuffer of its size, and a swap lands in the
// window's buffer with the top row first: the upper half painted red in GL
// (whose y runs upwards) must be the first rows of the buffer.
TEST(EglPlatform, VirtualWindowSwapWritesTopDown) {
  zeltest::keepMesaLoaded();
  NativeWindow window = createVirtualWindow(64, 32);
  ASSERT_NE(window, nullptr);
  EGLDisplay display = eglDisplayForWindow(platformDisplayFn(), window);
  ASSERT_NE(display, EGL_NO_DISPLAY);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
  const EGLint want[] = {EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, EGL_DONT_CARE, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  ASSERT_TRUE(eglChooseConfigForWindow(display, window, want, &config, 1, &count));
  ASSERT_EQ(count, 1);
  EGLSurface surface = eglCreateSurfaceForWindow(display, config, window, nullptr);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, context));

  glViewport(0, 0, 64, 32);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 16, 64, 16);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  ASSERT_TRUE(eglSwapForWindow(display, surface, window));

  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels = readVirtualWindowPixels(window, &width, &height);
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 32);
  auto at = [&](int x, int y, int c) { return pixels[(static_cast<size_t>(y) * 64 + x) * 4 + c]; };
  EXPECT_EQ(at(5, 0, 0), 255);
  EXPECT_EQ(at(5, 0, 2), 0);
  EXPECT_EQ(at(60, 15, 0), 255);
  EXPECT_EQ(at(5, 16, 0), 0);
  EXPECT_EQ(at(5, 31, 2), 255);

  // The window shrank under the surface: nothing is written.
  ASSERT_TRUE(resizeVirtualWindow(window, 32, 32));
  EXPECT_FALSE(eglSwapForWindow(display, surface, window));

  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
  eglTerminate(display);
  destroyVirtualWindow(window);
}

// The kept display is initialised by its first call and handed back as it
// is by later ones; a release terminates it and the next call initialises
// it again. Windows with no platform get none.
TEST(EglPlatform, KeptDisplayIsInitialisedOnceUntilReleased) {
  zeltest::keepMesaLoaded();
  EXPECT_EQ(keptEglDisplayForWindow(nullptr), EGL_NO_DISPLAY);
  EXPECT_FALSE(keptEglDisplayReady(nullptr));
  NativeWindow window = createVirtualWindow(16, 16);
  ASSERT_NE(window, nullptr);
  releaseKeptEglDisplays();
  EXPECT_FALSE(keptEglDisplayReady(window));
  EGLDisplay display = keptEglDisplayForWindow(window);
  ASSERT_NE(display, EGL_NO_DISPLAY);
  EXPECT_TRUE(keptEglDisplayReady(window));
  // Initialised: it answers queries no uninitialised display does.
  EXPECT_NE(eglQueryString(display, EGL_VERSION), nullptr);
  EXPECT_EQ(keptEglDisplayForWindow(window), display);

  releaseKeptEglDisplays();
  EXPECT_FALSE(keptEglDisplayReady(window));
  EXPECT_EQ(eglQueryString(display, EGL_VERSION), nullptr);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  ASSERT_EQ(keptEglDisplayForWindow(window), display);
  EXPECT_NE(eglQueryString(display, EGL_VERSION), nullptr);
  releaseKeptEglDisplays();
  destroyVirtualWindow(window);
}

}  // namespace
}  // namespace vutil::platform
