// The one-time GL set-up of the process, done ahead of the first live start.
//
// Mesa loads its driver and LLVM on the first eglInitialize of a process,
// and a program compiled while no other context holds the same shaders is
// a full compile; paid inside the first start, that is several times the
// network road to the first picture. startGlWarmUp runs it once per
// process: when the process's X connection answers, it initialises the
// kept X11 EGL display (egl_platform.h) on the caller's thread (about
// 30 ms; see gl_warm_up.cc for why not on another); then, on a thread of
// its own ("GLWarmUp") and a pbuffer context of its own, it builds the
// player's YUV program and draws one picture. That context and its programs are kept
// until the display is released: while Mesa holds a compiled program,
// every display's build of the same shaders finds it instead of compiling.
//
// The thread is joined by joinGlWarmUp, and at the latest when the process
// exits (before the kept displays' release and Mesa's own exit handler) or
// the library is unloaded.
//
// Threads: every function may be called from any thread.
#pragma once

namespace vmedia::render {

// Starts the warm-up unless one ran or runs already. Returns once the
// display is initialised, the draw going on behind; with no X server
// answering nothing is warmed, and a later call tries again.
void startGlWarmUp();
// Waits for a running warm-up to end; at once when none runs.
void joinGlWarmUp();
// Whether a warm-up has completed its draw in this process (for tests).
bool glWarmedUp();

}  // namespace vmedia::render
