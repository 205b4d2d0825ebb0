// Native window handles and the window functions the displays call.
//
// A handle is opaque to everything above this layer. It is either an X11
// Window id of the process's X connection (the demo passes its video
// widget's winId()), or a virtual window: an entry of a process-wide
// registry holding a client size, a screen position and an RGBA buffer, so
// that displays can draw and tests can read the pixels back without an X
// server. X ids never use the top bits, which mark the virtual handles.
//
// Thread safety: every function may be called from any thread. The X
// connection is opened once, with Xlib's thread support, and kept for the
// life of the process; calls on it are serialised here.
#pragma once

#include <cstdint>
#include <vector>

namespace vutil::platform {

using NativeWindow = void*;

struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// ---- window functions ----

// The client area: (0, 0, width, height). False for a null or unknown
// handle, or an X window the server does not know.
bool getClientRect(NativeWindow window, WindowRect* out);
// The window's outer rectangle in screen coordinates (the border included).
bool getWindowRect(NativeWindow window, WindowRect* out);
// Both at once, for the cost of getWindowRect alone.
bool getWindowRects(NativeWindow window, WindowRect* client, WindowRect* outer);
// The drawing context handed to the GL layer: the X Display* for an X11
// window, the handle itself for a virtual one; null when unknown.
void* getDC(NativeWindow window);
void releaseDC(NativeWindow window, void* dc);

// ---- X11 ----

// The process's X connection (DISPLAY), opened on first use; null when no
// server answers. The pointer is an Xlib Display*.
void* x11Display();
// Whether the handle is an X window id rather than a virtual window.
bool isX11Window(NativeWindow window);
NativeWindow fromX11Window(unsigned long xid);

// ---- virtual windows ----

// A window of width x height client pixels whose top-left corner is at
// (screenX, screenY); its buffer starts transparent black. Null for a
// non-positive size.
NativeWindow createVirtualWindow(int width, int height, int screenX = 0, int screenY = 0);
void destroyVirtualWindow(NativeWindow window);
bool isVirtualWindow(NativeWindow window);
// The size changes (the buffer is cleared); false for an unknown handle or
// a non-positive size.
bool resizeVirtualWindow(NativeWindow window, int width, int height);

// A copy of the client buffer, RGBA, width * 4 bytes per row; empty for an
// unknown handle. width and height receive the size when given.
std::vector<uint8_t> readVirtualWindowPixels(NativeWindow window, int* width = nullptr, int* height = nullptr);
// Replaces the whole client buffer with rgba (stride bytes per row, at least
// width * 4, height rows of the window's current size). False when the
// handle is unknown or the size no longer matches (a resize raced the
// draw; the caller draws again at the new size).
bool writeVirtualWindowPixels(NativeWindow window, const uint8_t* rgba, int stride, int width, int height);

}  // namespace vutil::platform
