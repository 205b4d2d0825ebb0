/*
 * Answers size, position and pixel questions about a window by the value of its handle: small
 * values go to the X server, values with the virtual tag to a table in this process. Each kind has
 * its own lazily created, mutex-guarded state. X queries share one connection and swap Xlib's
 * error handler for the time of the query. Virtual windows are looked up afresh under the table's
 * lock on each call, so a destroyed handle is just not found.
 */
#include "standins/window/native_window.h"

#include <X11/Xlib.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace vutil::platform {

namespace {

// Handles with this tag are virtual windows; X resource ids never reach it
// (the protocol keeps them within 29 bits).
constexpr uintptr_t kVirtualTag = uintptr_t{1} << 62;
// Values from here up to the virtual tag belong to neither kind, so both lookups refuse them.
constexpr uintptr_t kX11IdLimit = uintptr_t{1} << 32;

// pixels holds width * height * 4 bytes at all times; creating and resizing set the three together
// under the registry's lock, and the row copies rely on it.
struct VirtualWindow {
  int width = 0;
  int height = 0;
  int screenX = 0;
  int screenY = 0;
  std::vector<uint8_t> pixels;
};

struct VirtualRegistry {
  std::mutex mutex;
  // Only counts up, so the handle of a destroyed window does not come to mean a later one.
  // Starting at 1 is not what keeps keys from being 0; the tag does that.
  uintptr_t nextId = 1;
  std::unordered_map<uintptr_t, VirtualWindow> windows;
};

VirtualRegistry& registry() {
  static VirtualRegistry* r = new VirtualRegistry;  // never destroyed: handles outlive static teardown
  return *r;
}

// The mutex guards the opening of the display and, in x11Geometry, the whole query with its change
// of error handler.
struct X11Connection {
  std::mutex mutex;
  Display* display = nullptr;
  bool threadsInitialised = false;
};

X11Connection& x11() {
  static X11Connection* c = new X11Connection;
  return *c;
}

// A window the server no longer knows makes Xlib call the error handler,
// whose default ends the process; a failed query must only fail the call.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

struct X11Geometry {
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
};

// Displays ask for the window's rectangles on every frame, so each is one
// round trip: requests with a reply report their error in that reply, which
// needs no XSync after them.
bool x11Geometry(NativeWindow window, X11Geometry* geometry, int* rootX, int* rootY) {
  X11Connection& c = x11();
  // Called before the lock is taken, because x11Display locks the same mutex and std::mutex is not
  // recursive.
  Display* display = static_cast<Display*>(x11Display());
  if (display == nullptr) return false;
  std::lock_guard<std::mutex> lock(c.mutex);
  auto xid = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
  // The handler is one per process. Swapping it under the lock keeps two queries from
  // interleaving, where one could save ignoreXError as the previous handler and leave it
  // installed.
  XErrorHandler previous = XSetErrorHandler(ignoreXError);
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned depth = 0;
  bool ok =
      XGetGeometry(display, xid, &root, &x, &y, &geometry->width, &geometry->height, &geometry->border, &depth) != 0;
  // A null rootX means only the size is wanted and saves the second round trip.
  if (ok && rootX != nullptr) {
    Window child = 0;
    // The window's origin lies inside its border. With a border of 2 and the origin at 72 on the
    // screen, translating -2 gives the outer corner, 70.
    const int border = static_cast<int>(geometry->border);
    // From the outer corner, as the server places the window with its border.
    ok = XTranslateCoordinates(display, xid, root, -border, -border, rootX, rootY, &child) != 0;
  }
  XSetErrorHandler(previous);
  return ok;
}

// Gives 0 for a handle without the tag. No entry has key 0, so callers can pass the result
// straight to find, erase or count and get a miss.
uintptr_t virtualKey(NativeWindow window) {
  auto value = reinterpret_cast<uintptr_t>(window);
  return (value & kVirtualTag) != 0 ? value : 0;
}

}  // namespace

void* x11Display() {
  X11Connection& c = x11();
  std::lock_guard<std::mutex> lock(c.mutex);
  // A failed open is tried again later: the server may start after us.
  if (c.display == nullptr) {
    // Xlib wants XInitThreads before its other calls. The flag is separate from display so that a
    // retry after a failed open does not call it again.
    if (!c.threadsInitialised) {
      c.threadsInitialised = true;
      XInitThreads();
    }
    c.display = XOpenDisplay(nullptr);
  }
  return c.display;
}

bool isX11Window(NativeWindow window) {
  auto value = reinterpret_cast<uintptr_t>(window);
  return value != 0 && value < kX11IdLimit;
}

NativeWindow fromX11Window(unsigned long xid) { return reinterpret_cast<NativeWindow>(static_cast<uintptr_t>(xid)); }

NativeWindow createVirtualWindow(int width, int height, int screenX, int screenY) {
  if (width <= 0 || height <= 0) return nullptr;
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  uintptr_t key = kVirtualTag | r.nextId++;
  VirtualWindow& w = r.windows[key];
  w.width = width;
  w.height = height;
  w.screenX = screenX;
  w.screenY = screenY;
  // Widened to size_t before multiplying, so the byte count of a large window does not overflow
  // int.
  w.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  return reinterpret_cast<NativeWindow>(key);
}

void destroyVirtualWindow(NativeWindow window) {
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Erasing an unknown or already destroyed handle does nothing.
  r.windows.erase(virtualKey(window));
}

bool isVirtualWindow(NativeWindow window) {
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.windows.count(virtualKey(window)) != 0;
}

bool resizeVirtualWindow(NativeWindow window, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(virtualKey(window));
  if (it == r.windows.end()) return false;
  it->second.width = width;
  it->second.height = height;
  it->second.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  return true;
}

std::vector<uint8_t> readVirtualWindowPixels(NativeWindow window, int* width, int* height) {
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(virtualKey(window));
  // width and height are left as they were for an unknown handle.
  if (it == r.windows.end()) return {};
  if (width != nullptr) *width = it->second.width;
  if (height != nullptr) *height = it->second.height;
  // The copy is made while the lock is still held, so pixels and size belong to the same moment.
  return it->second.pixels;
}

bool writeVirtualWindowPixels(NativeWindow window, const uint8_t* rgba, int stride, int width, int height) {
  if (rgba == nullptr || stride < width * 4) return false;
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(virtualKey(window));
  // Size check and copy happen under one lock, so no resize can shrink the buffer between them.
  if (it == r.windows.end() || it->second.width != width || it->second.height != height) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  // Rows are copied singly because the source may have padding and the buffer has none. With width
  // 320 and stride 1344, row 2 is read from byte 2688 and written at 2560.
  for (int y = 0; y < height; ++y) {
    std::memcpy(it->second.pixels.data() + y * row, rgba + static_cast<size_t>(y) * stride, row);
  }
  return true;
}

bool getClientRect(NativeWindow window, WindowRect* out) {
  if (out == nullptr || window == nullptr) return false;
  if (isX11Window(window)) {
    X11Geometry g;
    if (!x11Geometry(window, &g, nullptr, nullptr)) return false;
    *out = {0, 0, static_cast<int>(g.width), static_cast<int>(g.height)};
    return true;
  }
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(virtualKey(window));
  if (it == r.windows.end()) return false;
  *out = {0, 0, it->second.width, it->second.height};
  return true;
}

bool getWindowRects(NativeWindow window, WindowRect* client, WindowRect* outer) {
  if (client == nullptr || outer == nullptr || window == nullptr) return false;
  if (isX11Window(window)) {
    X11Geometry g;
    int x = 0;
    int y = 0;
    if (!x11Geometry(window, &g, &x, &y)) return false;
    const int width = static_cast<int>(g.width);
    const int height = static_cast<int>(g.height);
    // The border counts on both sides: x 70, width 400 and a border of 2 give a right edge of 474.
    const int border = 2 * static_cast<int>(g.border);
    *client = {0, 0, width, height};
    *outer = {x, y, x + width + border, y + height + border};
    return true;
  }
  VirtualRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(virtualKey(window));
  if (it == r.windows.end()) return false;
  // A virtual window has no border, so its outer size equals the client size.
  const VirtualWindow& w = it->second;
  *client = {0, 0, w.width, w.height};
  *outer = {w.screenX, w.screenY, w.screenX + w.width, w.screenY + w.height};
  return true;
}

bool getWindowRect(NativeWindow window, WindowRect* out) {
  // getWindowRects refuses a null client, so a throwaway one is passed; a null out is refused
  // there too.
  WindowRect client;
  return getWindowRects(window, &client, out);
}

void* getDC(NativeWindow window) {
  // The X window itself is not queried, so a destroyed one still gives the display.
  if (isX11Window(window)) return x11Display();
  return isVirtualWindow(window) ? window : nullptr;
}

// getDC allocates nothing, so there is nothing to give back.
void releaseDC(NativeWindow, void*) {}

}  // namespace vutil::platform
