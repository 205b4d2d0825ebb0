#include "standins/egl/egl_platform.h"

#include <GLES2/gl2.h>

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
  bool releaseAtExit = false;
};

KeptDisplays& kept() {
  // Never destroyed: a render may still ask for its display while the
  // process's static objects go.
  static KeptDisplays* k = new KeptDisplays;
  return *k;
}

EGLDisplay* keptSlot(KeptDisplays& k, NativeWindow window) {
  if (window == nullptr) return nullptr;
  if (isVirtualWindow(window)) return &k.surfaceless;
  return isX11Window(window) ? &k.x11 : nullptr;
}

}  // namespace

EGLDisplay keptEglDisplayForWindow(NativeWindow window) {
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  EGLDisplay* slot = keptSlot(k, window);
  if (slot == nullptr) return EGL_NO_DISPLAY;
  if (*slot != EGL_NO_DISPLAY) return *slot;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display = eglDisplayForWindow(getPlatformDisplay, window);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return EGL_NO_DISPLAY;
  *slot = display;
  if (!k.releaseAtExit) {
    // Registered after Mesa's own exit handler (the initialisation above
    // registers it), so it runs first: the displays are terminated while
    // Mesa still knows them.
    k.releaseAtExit = true;
    std::atexit(releaseKeptEglDisplays);
  }
  return display;
}

bool keptEglDisplayReady(NativeWindow window) {
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  EGLDisplay* slot = keptSlot(k, window);
  return slot != nullptr && *slot != EGL_NO_DISPLAY;
}

void releaseKeptEglDisplays() {
  KeptDisplays& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  for (EGLDisplay* slot : {&k.x11, &k.surfaceless}) {
    if (*slot == EGL_NO_DISPLAY) continue;
    eglMakeCurrent(*slot, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(*slot);
    *slot = EGL_NO_DISPLAY;
  }
  eglReleaseThread();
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
