#include "standins/egl/egl_platform.h"

#include <GLES2/gl2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vutil::platform {

EGLDisplay eglDisplayForWindow(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay, NativeWindow window) {
  if (getPlatformDisplay == nullptr || window == nullptr) return EGL_NO_DISPLAY;
  if (isVirtualWindow(window)) {
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (!isX11Window(window)) return EGL_NO_DISPLAY;
  void* x = x11Display();
  if (x == nullptr) return EGL_NO_DISPLAY;
  return getPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
}

namespace {

struct KeptDisplays {
  std::mutex mutex;
  EGLDisplay x11 = EGL_NO_DISPLAY;
  EGLDisplay surfaceless = EGL_NO_DISPLAY;
  // Readable without the mutex, which the X11 work may hold for a while: a
  // play's start asks whether a display is ready without waiting for it.
  std::atomic<bool> x11Ready{false};
  std::atomic<bool> surfacelessReady{false};
  bool releaseAtExit = false;
  // Set when the process exits: Mesa's own exit handler comes next, so no
  // display may be initialised again.
  bool exited = false;
};

KeptDisplays& kept() {
  // Never destroyed: a render may still ask for its display while the
  // process's static objects go.
  static KeptDisplays* k = new KeptDisplays;
  return *k;
}

enum class Platform { kNone, kX11, kSurfaceless };

Platform platformOf(NativeWindow window) {
  if (window == nullptr) return Platform::kNone;
  if (isVirtualWindow(window)) return Platform::kSurfaceless;
  return isX11Window(window) ? Platform::kX11 : Platform::kNone;
}

EGLDisplay* slotOf(KeptDisplays& k, Platform platform) {
  switch (platform) {
    case Platform::kX11:
      return &k.x11;
    case Platform::kSurfaceless:
      return &k.surfaceless;
    case Platform::kNone:
      break;
  }
  return nullptr;
}

std::atomic<bool>* readyOf(KeptDisplays& k, Platform platform) {
  return platform == Platform::kX11 ? &k.x11Ready : &k.surfacelessReady;
}

void releaseLocked(KeptDisplays& k) {
  for (Platform platform : {Platform::kX11, Platform::kSurfaceless}) {
    EGLDisplay* slot = slotOf(k, platform);
    if (*slot == EGL_NO_DISPLAY) continue;
    readyOf(k, platform)->store(false);
    eglMakeCurrent(*slot, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(*slot);
    *slot = EGL_NO_DISPLAY;
  }
  eglReleaseThread();
}

void releaseAtExit() {
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.exited = true;
  releaseLocked(k);
}

// With the mutex held.
EGLDisplay keptLocked(KeptDisplays& k, Platform platform) {
  EGLDisplay* slot = slotOf(k, platform);
  if (slot == nullptr || k.exited) return EGL_NO_DISPLAY;
  if (*slot != EGL_NO_DISPLAY) return *slot;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
  EGLDisplay display = EGL_NO_DISPLAY;
  if (platform == Platform::kSurfaceless) {
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  } else if (void* x = x11Display(); x != nullptr) {
    display = getPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  }
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return EGL_NO_DISPLAY;
  *slot = display;
  readyOf(k, platform)->store(true);
  if (!k.releaseAtExit) {
    // Registered after Mesa's own exit handler (the initialisation above
    // registers it), so it runs first: the displays are terminated while
    // Mesa still knows them.
    k.releaseAtExit = true;
    std::atexit(releaseAtExit);
  }
  return display;
}

}  // namespace

EGLDisplay keptEglDisplayForWindow(NativeWindow window) {
  const Platform platform = platformOf(window);
  if (platform == Platform::kNone) return EGL_NO_DISPLAY;
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  return keptLocked(k, platform);
}

bool keptEglDisplayReady(NativeWindow window) {
  const Platform platform = platformOf(window);
  return platform != Platform::kNone && readyOf(kept(), platform)->load();
}

bool withKeptX11EglDisplay(const std::function<void(EGLDisplay)>& work) {
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  EGLDisplay display = keptLocked(k, Platform::kX11);
  if (display == EGL_NO_DISPLAY) return false;
  work(display);
  return true;
}

void releaseKeptEglDisplays() {
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  releaseLocked(k);
}

EGLBoolean eglChooseConfigForWindow(EGLDisplay display, NativeWindow window, const EGLint* attributes,
                                    EGLConfig* configs, EGLint size, EGLint* count) {
  std::vector<EGLint> list;
  for (int i = 0; attributes != nullptr && attributes[i] != EGL_NONE && i < 60; i += 2) {
    if (attributes[i] == EGL_SURFACE_TYPE) continue;
    list.push_back(attributes[i]);
    list.push_back(attributes[i + 1]);
  }
  // Under a request that leaves the colour sizes open Mesa sorts its 16-bit
  // configs first, which bands every picture; the display's own platform
  // answers such a request with a 32-bit config, so at least 24 colour bits
  // are asked for unless the caller set a size.
  bool colourGiven = false;
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    if ((list[i] == EGL_RED_SIZE || list[i] == EGL_GREEN_SIZE || list[i] == EGL_BLUE_SIZE ||
         list[i] == EGL_BUFFER_SIZE) &&
        list[i + 1] != EGL_DONT_CARE) {
      colourGiven = true;
    }
  }
  if (!colourGiven) {
    list.push_back(EGL_BUFFER_SIZE);
    list.push_back(24);
  }
  list.push_back(EGL_SURFACE_TYPE);
  list.push_back(isVirtualWindow(window) ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT);
  list.push_back(EGL_RENDERABLE_TYPE);
  list.push_back(EGL_OPENGL_ES2_BIT);
  list.push_back(EGL_NONE);
  return eglChooseConfig(display, list.data(), configs, size, count);
}

EGLSurface eglCreateSurfaceForWindow(EGLDisplay display, EGLConfig config, NativeWindow window,
                                     const EGLint* attributes) {
  if (isVirtualWindow(window)) {
    WindowRect rect;
    if (!getClientRect(window, &rect)) return EGL_NO_SURFACE;
    const EGLint pbuffer[] = {EGL_WIDTH, rect.Width(), EGL_HEIGHT, rect.Height(), EGL_NONE};
    return eglCreatePbufferSurface(display, config, pbuffer);
  }
  if (!isX11Window(window)) return EGL_NO_SURFACE;
  auto xid = static_cast<EGLNativeWindowType>(reinterpret_cast<uintptr_t>(window));
  return eglCreateWindowSurface(display, config, xid, attributes);
}

bool eglSwapForWindow(EGLDisplay display, EGLSurface surface, NativeWindow window) {
  if (!isVirtualWindow(window)) return eglSwapBuffers(display, surface) == EGL_TRUE;
  EGLint width = 0;
  EGLint height = 0;
  if (eglQuerySurface(display, surface, EGL_WIDTH, &width) != EGL_TRUE ||
      eglQuerySurface(display, surface, EGL_HEIGHT, &height) != EGL_TRUE || width <= 0 || height <= 0) {
    return false;
  }
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> pixels(row * static_cast<size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  if (glGetError() != GL_NO_ERROR) return false;
  // GL's rows run bottom-up; the window's buffer runs top-down.
  std::vector<uint8_t> row_buffer(row);
  for (EGLint y = 0; y < height / 2; ++y) {
    uint8_t* a = pixels.data() + row * static_cast<size_t>(y);
    uint8_t* b = pixels.data() + row * static_cast<size_t>(height - 1 - y);
    std::memcpy(row_buffer.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, row_buffer.data(), row);
  }
  return writeVirtualWindowPixels(window, pixels.data(), static_cast<int>(row), width, height);
}

}  // namespace vutil::platform
