// The EGL display request of the GL display, mapped for this platform.
//
// The display asks for an ANGLE platform display on the window's drawing
// context. Mesa refuses that platform, so the request is mapped by window:
// an X11 window gets EGL_PLATFORM_X11_KHR on the process's X connection and
// a window surface on its id; a virtual window gets
// EGL_PLATFORM_SURFACELESS_MESA with a pbuffer of the client size, and a
// swap reads the pixels back into the window's buffer, top row first.
//
// The display of each platform is initialised once for the process and
// kept (keptEglDisplayForWindow): Mesa loads its driver and sets up the
// screen on every eglInitialize, which cost a live start tens of
// milliseconds, and every render of the process shares the one display
// handle a platform gives, so one render's eglTerminate would pull the
// display from under the others' surfaces and contexts.
//
// Thread safety: the kept displays are safe from any thread; every other
// call runs on the thread that owns the context (the video render thread).
// The virtual window registry is safe from any thread.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <functional>

#include "standins/window/native_window.h"

namespace vutil::platform {

// The display for the window, as eglGetPlatformDisplayEXT (getPlatformDisplay,
// as the caller looked it up) would give; EGL_NO_DISPLAY for a null or
// unknown window, or when no X server answers for an X11 one. Not initialised.
EGLDisplay eglDisplayForWindow(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay, NativeWindow window);

// The display for the window's platform (X11 or surfaceless), initialised:
// the first call for a platform initialises it, later calls return it at
// once (a call while another initialises it waits for that). EGL_NO_DISPLAY
// as eglDisplayForWindow gives it, or when the initialisation fails; a
// failed one is tried again by the next call.
EGLDisplay keptEglDisplayForWindow(NativeWindow window);
// True once the window's platform display is kept initialised; never waits
// for a display being initialised or for work on it.
bool keptEglDisplayReady(NativeWindow window);
// Runs work on the X11 platform's kept display (initialised first, as
// keptEglDisplayForWindow would for an X11 window) with the kept displays
// locked: keptEglDisplayForWindow and releaseKeptEglDisplays wait until
// work returns, and work must not call them. False, without running work,
// when no X server answers, the initialisation fails or the process is
// exiting.
bool withKeptX11EglDisplay(const std::function<void(EGLDisplay)>& work);
// Terminates the kept displays; the next keptEglDisplayForWindow starts
// again. Called when the library goes, after every surface and context made
// on them is destroyed, and before the process's X connection closes. At
// process exit they are terminated for good, before Mesa's own exit
// handler runs.
void releaseKeptEglDisplays();

// eglChooseConfig with the caller's attributes (ending in EGL_NONE, at most
// 30 pairs) plus the surface type the window needs (pbuffers have no window
// bit, and asking for one would match nothing), and at least 24 colour bits
// when the caller left every colour size open.
EGLBoolean eglChooseConfigForWindow(EGLDisplay display, NativeWindow window, const EGLint* attributes,
                                    EGLConfig* configs, EGLint size, EGLint* count);

// The surface the window draws on: a window surface on the X id with the
// caller's attributes, or a pbuffer of the client size (attributes not
// applying to pbuffers are dropped). EGL_NO_SURFACE on failure, with the
// EGL error left for eglGetError.
EGLSurface eglCreateSurfaceForWindow(EGLDisplay display, EGLConfig config, NativeWindow window,
                                     const EGLint* attributes);

// Presents the surface's back buffer: eglSwapBuffers for X11; for a virtual
// window the current read surface is read back with glReadPixels (the
// context must be current on it) and written into the window's buffer. A
// pbuffer that no longer matches the client size is not written (false);
// the display remakes its surface on the next layout.
bool eglSwapForWindow(EGLDisplay display, EGLSurface surface, NativeWindow window);

}  // namespace vutil::platform
