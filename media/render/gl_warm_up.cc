#include "media/render/gl_warm_up.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/mutex.h"
#include "foundation/thread_name.h"
#include "media/render/gl_program.h"
#include "standins/egl/egl_platform.h"
#include "standins/window/native_window.h"

namespace vmedia::render {

namespace {

constexpr const char* kTag = "GLWarmUp";
// A camera's picture size: not a power of two, like the textures the
// player uploads, whose shader variants differ from those of square ones.
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 360;
constexpr int kSurfaceSide = 16;

struct WarmUp {
  // Joiners wait here in turn, so that each returns only once the thread
  // has ended.
  vutil::Mutex joinMutex;
  vutil::Mutex mutex;
  std::thread thread ZEL_GUARDED_BY(mutex);
  // Running, or done with an X server: no second warm-up.
  bool started ZEL_GUARDED_BY(mutex) = false;
  bool stopAtExit ZEL_GUARDED_BY(mutex) = false;
  // Set when the process exits: loading Mesa then, while the process's
  // static objects go, corrupts the heap.
  std::atomic<bool> exiting{false};
  std::atomic<bool> warmed{false};
};

// Never destroyed: a joinable std::thread would end the process when its
// static object went.
WarmUp& warmUp() {
  static WarmUp* w = new WarmUp;
  return *w;
}

void joinAtExit() { joinGlWarmUp(); }

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_GL_WARM_UP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_GL_WARM_UP_SANITIZED 1
#endif

// Whether the address sanitizer unwinds the whole stack of every
// allocation (fast_unwind_on_malloc=0, which leak checks ask for to match
// frames of libraries built without frame pointers). No warm-up runs
// then. LLVM registers the code it makes with libgcc's unwinder, which
// allocates under its own lock when it next looks frames up, and the
// sanitizer's unwind of that allocation waits for the same lock for ever,
// in whichever thread unwinds first: a draw on the side hangs the process.
// Nor is Mesa loaded early for such a process: its leak check knows the
// libraries it uses, and Mesa, unloaded at exit, would leave frames it
// cannot name.
bool sanitizerUnwindsEveryAllocation() {
#if defined(ZEL_GL_WARM_UP_SANITIZED)
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* options = std::getenv(name);
    if (options != nullptr && std::strstr(options, "fast_unwind_on_malloc=0") != nullptr) return true;
  }
#endif
  return false;
}

// Exit handlers run newest first. Mesa and LLVM register theirs, and the
// destructors of the statics they make on first use, while the thread
// loads, compiles and draws; a join registered after each step runs before
// what that step registered. A process that exits inside a step, without
// destroying its instance, can still have that step's statics go first.
void joinAtExitFromHere() { std::atexit(joinAtExit); }

void stopAtExit() {
  warmUp().exiting.store(true);
  joinGlWarmUp();
}

// The player's build and first draw, on a context of its own on the
// display. The context, its surface and its programs are kept (released
// with the display): while Mesa holds a compiled program, every display's
// build of the same shaders is a lookup instead of a compile.
bool drawOnce(EGLDisplay display) {
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return false;
  // The config a GL display chooses for its window (an X window config
  // that also has pbuffers), so that the shader variants made here are the
  // ones its draws use.
  const EGLint want[] = {EGL_SAMPLE_BUFFERS,
                         0,
                         EGL_BUFFER_SIZE,
                         24,
                         EGL_SURFACE_TYPE,
                         EGL_WINDOW_BIT | EGL_PBUFFER_BIT,
                         EGL_RENDERABLE_TYPE,
                         EGL_OPENGL_ES2_BIT,
                         EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglChooseConfig(display, want, &config, 1, &count) != EGL_TRUE || count != 1) return false;
  const EGLint size[] = {EGL_WIDTH, kSurfaceSide, EGL_HEIGHT, kSurfaceSide, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, size);
  if (surface == EGL_NO_SURFACE) return false;
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
  if (context == EGL_NO_CONTEXT || eglMakeCurrent(display, surface, surface, context) != EGL_TRUE) {
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    return false;
  }
  bool drawn = false;
  {
    GLProgramI420 program;
    GLDisplayOption option;
    const bool built = program.BuildProgram(&option) == 0;
    joinAtExitFromHere();
    if (built) {
      std::vector<uint8_t> luma(static_cast<size_t>(kFrameWidth) * kFrameHeight, 128);
      std::vector<uint8_t> chroma(luma.size() / 4, 128);
      const uint8_t* planes[3] = {luma.data(), chroma.data(), chroma.data()};
      program.setViewport(0, 0, kSurfaceSide, kSurfaceSide);
      program.uploadFrame(kFrameWidth, kFrameHeight, kFrameWidth, planes);
      program.draw();
      // The draw's shader variants are compiled when its pixels are made.
      glFinish();
      drawn = glGetError() == GL_NO_ERROR;
      joinAtExitFromHere();
    }
    // Forgets the GL objects without deleting them: they stay in the kept
    // context.
    program.release(false);
  }
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return drawn;
}

void run() {
  vutil::threads::setThreadName(kTag);
  WarmUp& w = warmUp();
  if (w.exiting.load()) return;
  if (vutil::platform::x11Display() == nullptr) {
    vutil::MutexLock lock(w.mutex);
    w.started = false;  // the next instance tries again
    return;
  }
  // Only the initialisation holds the kept displays: a start waits for
  // the display it needs, not for the draw below.
  EGLDisplay kept = EGL_NO_DISPLAY;
  if (w.exiting.load()) return;
  vutil::platform::withKeptX11EglDisplay([&](EGLDisplay display) {
    kept = display;
    // After Mesa's exit handler and the kept displays' release.
    joinAtExitFromHere();
  });
  const bool drawn = kept != EGL_NO_DISPLAY && !w.exiting.load() && drawOnce(kept);
  // EGL keeps state for each thread that calls it until the thread says it
  // is done; this one is.
  eglReleaseThread();
  if (drawn) {
    w.warmed.store(true);
  } else {
    vutil::logPrint(vutil::kLogWarning, kTag, "the GL warm-up did not draw\n");
  }
}

}  // namespace

void startGlWarmUp() {
  WarmUp& w = warmUp();
  vutil::MutexLock lock(w.mutex);
  if (w.started) return;
  if (sanitizerUnwindsEveryAllocation()) return;
  if (!w.stopAtExit) {
    // Runs before the exit handlers registered later, which the thread may
    // still need (a join registered once Mesa is loaded covers Mesa's own).
    w.stopAtExit = true;
    std::atexit(stopAtExit);
  }
  // A thread that found no X server has ended; it is still to be joined.
  if (w.thread.joinable()) w.thread.join();
  // The display's initialisation (Mesa's driver and LLVM, about 30 ms) is
  // made here, on the caller's thread: while the C library loads them it
  // holds the lock every new thread's set-up takes, so on the warm-up's
  // thread it stalled the first start's own threads for as long, and the
  // first picture of a process lagged its later ones by 20-40 ms. The
  // first instance of a process that has an X server pays it once.
  if (vutil::platform::x11Display() != nullptr) {
    vutil::platform::withKeptX11EglDisplay([](EGLDisplay) {
      // After Mesa's exit handler and the kept displays' release.
      joinAtExitFromHere();
    });
  }
  try {
    w.thread = std::thread(run);
    w.started = true;
  } catch (const std::system_error&) {
    // No thread to spare: the first start pays the set-up instead.
    vutil::logPrint(vutil::kLogWarning, kTag, "no thread for the GL warm-up\n");
  }
}

void joinGlWarmUp() {
  WarmUp& w = warmUp();
  vutil::MutexLock joining(w.joinMutex);
  std::thread thread;
  {
    vutil::MutexLock lock(w.mutex);
    // Joined outside the lock: the thread takes it before it ends.
    thread = std::move(w.thread);
  }
  if (thread.joinable()) thread.join();
}

bool glWarmedUp() { return warmUp().warmed.load(); }

}  // namespace vmedia::render
